import { useEffect, useState } from 'react';
import { invoke } from '../../shared/bridge';
import { log } from '../../shared/log';
import { LANGUAGES } from '../../i18n';
import { useUiPreferenceStore } from '../../stores/uiPreferences';
import { EXPERIMENTAL_NODE } from '../launch/launchController';
import { useAccountStore } from '../stores/accounts';
import { Row, Section, Slider, Toggle, useT } from './controls';
import type { ConfigUpdate, LauncherConfig } from './config';

/** A flag as regional-indicator letters ("de" → 🇩🇪). */
const flag = (code: string) => String.fromCodePoint(...[...code.toUpperCase()].map((c) => 0x1f1e6 + c.charCodeAt(0) - 65));

/** Whether the active account holds one permission node, asked again on every permission change. */
export function useGranted(node: string): boolean {
  const revision = useAccountStore((s) => s.permissionRevision);
  const account = useAccountStore((s) => s.activeAccount?.id);
  const [granted, setGranted] = useState(false);
  useEffect(() => {
    let gone = false;
    invoke<string[]>('get_granted_permissions', { nodes: [node] }).then(
      (list) => !gone && setGranted(Array.isArray(list) && list.includes(node)),
      (e) => {
        log.warn('Permission check failed:', e);
        if (!gone) setGranted(false);
      },
    );
    return () => {
      gone = true;
    };
  }, [node, revision, account]);
  return granted;
}

export function GeneralTab({ saved, temp, update, saving }: { saved: LauncherConfig; temp: LauncherConfig; update: ConfigUpdate; saving: boolean }) {
  const t = useT();
  const language = useUiPreferenceStore((s) => s.language);
  const setLanguage = useUiPreferenceStore((s) => s.setLanguage);
  const experimentalNode = useGranted(EXPERIMENTAL_NODE);
  const showExperimental = experimentalNode || saved.is_experimental === true || temp.is_experimental === true;
  const toggle = (field: keyof LauncherConfig, labelKey: string, descriptionKey: string) => (
    <Row id={field as string} label={t(labelKey)} description={t(descriptionKey)}>
      <Toggle label={t(labelKey)} checked={temp[field] === true} disabled={saving} onChange={(v) => update({ [field]: v })} />
    </Row>
  );
  return (
    <>
      <Section id="language" title={t('settings.section_language')}>
        <Row id="language" label={t('settings.language')} description={t('settings.language_description')}>
          <select aria-label={t('settings.language')} value={language} disabled={saving} onChange={(e) => setLanguage(e.target.value)}>
            {LANGUAGES.map((l) => (
              <option key={l.code} value={l.code}>
                {flag(l.flag)} {l.label}
              </option>
            ))}
          </select>
        </Row>
      </Section>
      <Section id="behaviour" title={t('settings.section_behaviour')}>
        {toggle('auto_check_updates', 'settings.auto_updates', 'settings.auto_updates_description')}
        {toggle('enable_discord_presence', 'settings.discord_presence', 'settings.discord_presence_description')}
        {showExperimental && toggle('is_experimental', 'settings.experimental_mode', 'settings.experimental_mode_description')}
        {toggle('open_logs_after_starting', 'settings.open_logs', 'settings.open_logs_description')}
        {toggle('hide_on_process_start', 'settings.hide_on_launch', 'settings.hide_on_launch_description')}
      </Section>
      <Section id="interface" title={t('settings.section_downloads')}>
        <Row id="concurrent_downloads" label={t('settings.concurrent_downloads')} description={t('settings.concurrent_downloads_description')}>
          <Slider
            label={t('settings.concurrent_downloads')}
            min={1}
            max={10}
            value={temp.concurrent_downloads || 3}
            disabled={saving}
            onChange={(v) => update({ concurrent_downloads: v })}
          />
        </Row>
        <Row id="concurrent_io_limit" label={t('settings.concurrent_io')} description={t('settings.concurrent_io_description')}>
          <Slider
            label={t('settings.concurrent_io')}
            min={1}
            max={20}
            value={temp.concurrent_io_limit || 10}
            disabled={saving}
            onChange={(v) => update({ concurrent_io_limit: v })}
          />
        </Row>
      </Section>
    </>
  );
}
