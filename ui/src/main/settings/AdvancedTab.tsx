import { useState } from 'react';
import { AlertTriangle, FolderOpen, RotateCcw } from 'lucide-react';
import { openFileDialog, openUrl } from '../../shared/bridge';
import { showConfirm } from '../../shared/modals';
import { toast } from '../../shared/toast';
import { log } from '../../shared/log';
import { t as translate } from '../../i18n';
import { Row, Section, Toggle, useT } from './controls';
import type { ConfigUpdate, Hooks, LauncherConfig } from './config';

/** Where "View Licenses" leads: the licence page of the launcher's published source. */
export const LICENSES_URL = 'https://github.com/rivedovuzod/launcher/blob/main/THIRD_PARTY_LICENSES.md';

type HookId = 'pre_launch' | 'wrapper' | 'post_exit';
const HOOKS: { id: HookId; key: string }[] = [
  { id: 'pre_launch', key: 'pre_launch' },
  { id: 'wrapper', key: 'wrapper' },
  { id: 'post_exit', key: 'post_exit' },
];

function askUnlock(hook: HookId, onYes: () => void) {
  showConfirm(`hook-unlock-${hook}`, {
    title: translate(`settings.hook_${hook}_warning_title`),
    icon: <AlertTriangle size={18} className="warn-text" />,
    text: translate(`settings.hook_${hook}_warning_text`),
    confirmLabel: translate('settings.hook_enable'),
    zIndex: 1100,
    onConfirm: onYes,
  });
}

export function AdvancedTab({ temp, update, saving }: { temp: LauncherConfig; update: ConfigUpdate; saving: boolean }) {
  const t = useT();
  const [hooksOpen, setHooksOpen] = useState(false);
  const [unlocked, setUnlocked] = useState<Set<HookId>>(new Set());
  const hooks = (temp.hooks ?? { pre_launch: null, wrapper: null, post_exit: null }) as Hooks;
  const setHook = (id: HookId, text: string) => update({ hooks: { ...hooks, [id]: text === '' ? null : text } });
  const lock = (id: HookId, on: boolean) =>
    setUnlocked((s) => {
      const next = new Set(s);
      if (on) next.add(id);
      else next.delete(id);
      return next;
    });
  const chooseDir = async () => {
    try {
      const dir = await openFileDialog({ directory: true, title: t('settings.gamedir_choose_tooltip') });
      if (dir) update({ custom_game_directory: dir });
    } catch (e) {
      log.error('Folder dialog failed:', e);
      toast.error(t('profiles.file_dialog_failed'));
    }
  };
  return (
    <>
      <Section id="login_cache" title={t('settings.section_login_cache')}>
        <Row id="use_browser_based_login" label={t('settings.browser_login')} description={t('settings.browser_login_description')}>
          <Toggle label={t('settings.browser_login')} checked={temp.use_browser_based_login === true} disabled={saving} onChange={(v) => update({ use_browser_based_login: v })} />
        </Row>
        <Row id="cache_natives_extraction" label={t('settings.cache_natives')} description={t('settings.cache_natives_description')}>
          <Toggle label={t('settings.cache_natives')} checked={temp.cache_natives_extraction !== false} disabled={saving} onChange={(v) => update({ cache_natives_extraction: v })} />
        </Row>
      </Section>
      <Section id="gamedir" title={t('settings.section_gamedir')} description={t('settings.gamedir_description')}>
        <Row id="custom_game_directory" label={t('settings.section_gamedir')} className="wide">
          <input readOnly aria-label={t('settings.section_gamedir')} value={temp.custom_game_directory ?? ''} placeholder={t('settings.gamedir_placeholder')} />
          <button className="icon-btn" title={t('settings.gamedir_reset')} aria-label={t('settings.gamedir_reset')} disabled={saving} onClick={() => update({ custom_game_directory: null })}>
            <RotateCcw size={14} />
          </button>
          <button className="btn btn-ghost btn-sm" title={t('settings.gamedir_choose_tooltip')} disabled={saving} onClick={() => void chooseDir()}>
            <FolderOpen size={14} /> {t('settings.gamedir_choose')}
          </button>
        </Row>
      </Section>
      <Section id="hooks" title={t('settings.section_hooks')} description={t('settings.hooks_description')}>
        <button className="btn btn-ghost btn-sm" onClick={() => setHooksOpen(!hooksOpen)}>
          {hooksOpen ? t('settings.hooks_hide') : t('settings.hooks_show')}
        </button>
        {hooksOpen && (
          <>
            {HOOKS.map(({ id }) => {
              const open = unlocked.has(id);
              return (
                <Row key={id} id={id} label={t(`settings.hook_${id}`)} description={t(`settings.hook_${id}_description`)} className="wide">
                  <input
                    aria-label={t(`settings.hook_${id}`)}
                    readOnly={!open}
                    title={open ? undefined : t('settings.hook_locked')}
                    value={hooks[id] ?? ''}
                    disabled={saving}
                    onChange={(e) => open && setHook(id, e.target.value)}
                  />
                  {open ? (
                    <button className="btn btn-ghost btn-sm" onClick={() => lock(id, false)}>
                      {t('settings.hook_disable_editing')}
                    </button>
                  ) : (
                    <button
                      className="btn btn-ghost btn-sm"
                      onClick={() =>
                        askUnlock(id, () => {
                          lock(id, true);
                          toast.info(translate(`settings.hook_${id}_enabled`));
                        })
                      }
                    >
                      {t('settings.hook_enable_editing')}
                    </button>
                  )}
                </Row>
              );
            })}
            <p className="warn-text small">
              <strong>{t('settings.hooks_warning_title')}</strong>. {t('settings.hooks_warning_text')}
            </p>
            <div className="dim small hook-examples">
              <strong>{t('settings.hooks_examples')}</strong>
              <div>
                {t('settings.hook_pre_launch')}: <code>echo "Starting game..."</code>
              </div>
              <div>
                {t('settings.hook_wrapper')}: <code>firejail</code> / <code>gamemoderun</code>
              </div>
              <div>
                {t('settings.hook_post_exit')}: <code>notify-send "Game finished"</code>
              </div>
            </div>
          </>
        )}
      </Section>
      <Section id="licenses" title={t('settings.section_licenses')}>
        <Row id="licenses" label={t('settings.open_source_licenses')} description={t('settings.open_source_licenses_description')}>
          <button className="btn btn-ghost btn-sm" onClick={() => void openUrl(LICENSES_URL).catch((e) => log.warn('Could not open the licence page:', e))}>
            {t('settings.view_licenses')}
          </button>
        </Row>
      </Section>
    </>
  );
}
