import { Row, Section, useT } from './controls';
import type { ConfigUpdate, LauncherConfig } from './config';

/** The launcher's log levels, most quiet first; `debug` is the default. */
export const LOG_LEVELS = ['error', 'warn', 'info', 'debug', 'trace'] as const;

/** The Debug tab: the launcher's log level, saved like every other setting. */
export function DebugTab({ temp, update, saving }: { temp: LauncherConfig; update: ConfigUpdate; saving: boolean }) {
  const t = useT();
  const level = typeof temp.log_level === 'string' && (LOG_LEVELS as readonly string[]).includes(temp.log_level) ? temp.log_level : 'debug';
  return (
    <div className="settings-debug" data-testid="debug-tab">
      <Section id="launcher" title={t('settings.debug.log_level_title')}>
        <Row id="log_level" label={t('settings.debug.log_level')} description={t('settings.debug.log_level_description')}>
          <select aria-label={t('settings.debug.log_level')} value={level} disabled={saving} onChange={(e) => update({ log_level: e.target.value })}>
            {LOG_LEVELS.map((l) => (
              <option key={l} value={l}>
                {t(`settings.debug.log_level_${l}`)}
              </option>
            ))}
          </select>
        </Row>
      </Section>
    </div>
  );
}
