import { useCallback, useEffect, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { File as FileIcon, Folder, Trash2 } from 'lucide-react';
import { errorText, invoke, openFileDialog, openPath, writeClipboardText } from '../../shared/bridge';
import { DialogButtons, hideModal, ModalFrame, showConfirm, showModal, useDialogAction } from '../../shared/modals';
import { toast } from '../../shared/toast';
import { log } from '../../shared/log';
import { Row, Toggle } from '../settings/controls';
import { queueConfigPatch, queueConfigRead } from '../settings/config';
import { useGranted } from '../settings/GeneralTab';
import { accountName, useAccountStore } from '../stores/accounts';
import { useProfileSettingsDialog } from '../stores/dialogs';
import { useProfileLaunch } from '../stores/launchState';
import { useProfileStore } from '../stores/profiles';
import type { Profile } from '../stores/types';
import { AccountAvatar } from '../accounts/Avatar';
import { ProfileImage } from '../profiles/ProfileImage';
import { LOADER_NAMES, loaderVersions, type Loader } from '../profiles/newProfileLogic';
import { useResolvedLoader } from './ProfilePage';
import {
  DEFAULT_JVM_ARGS,
  dimension,
  isStandard,
  LOADER_IDS,
  loaderCompatible,
  loaderOf,
  RESOLUTION_PRESETS,
  saveParams,
  settingsOf,
  symlinkRelativePath,
  type EditedProfile,
  type ProfileSettingsRecord,
} from './pageLogic';
import { EmptyState } from '../../shared/EmptyState';
import { PackPicker, useVisiblePacks } from '../packs/PackPicker';

export const DESIGNER_NODE = 'tandel.command.designer';
const TABS = ['general', 'installation', 'java', 'window', 'tdx', 'symlinks', 'designer'] as const;
type Tab = (typeof TABS)[number];

/** Drawn by the frame while the profile settings store holds a profile. */
export function ProfileSettingsDialogHost() {
  const profile = useProfileSettingsDialog((s) => s.profile);
  const open = useProfileSettingsDialog((s) => s.isModalOpen);
  if (!open || !profile) return null;
  return (
    <div className="modal-layer" data-modal-id="profile-settings" style={{ zIndex: 1000 }}>
      <ProfileSettingsDialog key={profile.id} profile={profile} />
    </div>
  );
}

type Update = (patch: Partial<EditedProfile>) => void;
type SettingsUpdate = (patch: Partial<ProfileSettingsRecord>) => void;

const editable = (p: Profile): EditedProfile => ({ ...p, settings: settingsOf(p) });

export function ProfileSettingsDialog({ profile }: { profile: Profile }) {
  const { t } = useTranslation();
  const close = useProfileSettingsDialog((s) => s.close);
  const [tab, setTab] = useState<Tab>('general');
  const [stored, setStored] = useState<Profile>(profile);
  const [edited, setEdited] = useState<EditedProfile>(() => editable(profile));
  const [systemRam, setSystemRam] = useState<number | null>(null);
  const [recommended, setRecommended] = useState(4096);
  const [memory, setMemory] = useState<number>(() => settingsOf(profile).memory?.max ?? 4096);
  const [saving, setSaving] = useState(false);
  const [saveCount, setSaveCount] = useState(0);
  const designer = useGranted(DESIGNER_NODE);
  const standard = isStandard(profile);

  useEffect(() => {
    invoke<number>('get_system_ram_mb').then(
      (v) => setSystemRam(typeof v === 'number' ? v : 8192),
      () => setSystemRam(8192),
    );
    invoke<number>('get_default_memory_max_mb').then(
      (v) => {
        if (typeof v !== 'number') return;
        setRecommended(v);
        if (typeof settingsOf(profile).memory?.max !== 'number') setMemory(v);
      },
      () => undefined,
    );
  }, [profile]);

  useEffect(() => {
    if (tab === 'designer' && !designer) setTab('general');
  }, [designer, tab]);

  const update: Update = useCallback((patch) => setEdited((e) => ({ ...e, ...patch })), []);
  const updateSettings: SettingsUpdate = useCallback((patch) => setEdited((e) => ({ ...e, settings: { ...e.settings, ...patch } })), []);

  const save = async () => {
    setSaving(true);
    try {
      await invoke('update_profile', { id: profile.id, params: saveParams(stored, edited, memory) });
      toast.success(t('profile.settings_saved'));
      setStored({ ...stored, ...edited });
      setSaveCount((n) => n + 1);
      void useProfileStore.getState().fetchProfiles();
    } catch (e) {
      toast.error(t('profile.settings_save_failed', { error: errorText(e) }));
    } finally {
      setSaving(false);
    }
  };

  const tabs = TABS.filter((x) => x !== 'designer' || designer);
  let content;
  if (tab === 'general') content = <GeneralSettings profile={profile} edited={edited} update={update} updateSettings={updateSettings} />;
  else if (tab === 'installation') content = <InstallationSettings edited={edited} update={update} updateSettings={updateSettings} revision={saveCount} />;
  else if (tab === 'java')
    content = <JavaSettings standard={standard} edited={edited} updateSettings={updateSettings} memory={memory} setMemory={setMemory} systemRam={systemRam} recommended={recommended} />;
  else if (tab === 'window') content = <WindowSettings edited={edited} updateSettings={updateSettings} />;
  else if (tab === 'tdx') content = <PackSettings profile={profile} edited={edited} update={update} />;
  else if (tab === 'symlinks') content = <SymlinkSettings profile={profile} />;
  else content = <DesignerSettings edited={edited} update={update} />;

  return (
    <ModalFrame
      title={t('psettings.title')}
      size="xl"
      fixedHeight
      onClose={close}
      footer={<DialogButtons onCancel={close} label={saving ? t('psettings.saving') : t('psettings.save')} disabled={saving} onConfirm={() => void save()} />}
    >
      <div className="psettings-body">
        <nav className="settings-nav" role="tablist">
          {tabs.map((x) => (
            <button key={x} role="tab" aria-selected={tab === x} data-tab={x} className={`settings-tab${tab === x ? ' on' : ''}`} onClick={() => setTab(x)}>
              {t(`psettings.tab_${x}`)}
            </button>
          ))}
        </nav>
        <div className="settings-content" data-testid={`psettings-${tab}`}>
          {content}
        </div>
      </div>
    </ModalFrame>
  );
}

function Field({ label, hint, children }: { label: string; hint?: string; children: ReactNode }) {
  return (
    <label className="field">
      <span className="field-label">{label}</span>
      {children}
      {hint && <span className="dim small">{hint}</span>}
    </label>
  );
}

function GeneralSettings({ profile, edited, update, updateSettings }: { profile: Profile; edited: EditedProfile; update: Update; updateSettings: SettingsUpdate }) {
  const { t } = useTranslation();
  const accounts = useAccountStore((s) => s.accounts);
  // The picture follows the profile store, which an icon change updates; the rest edits a copy.
  const current = useProfileStore((s) => s.profiles.find((p) => p.id === profile.id)) ?? profile;
  const standard = isStandard(profile);
  return (
    <div className="column gap">
      <ProfileImage profile={current} size={64} editable={!standard} />
      <Field label={t('psettings.name')}>
        <input aria-label={t('psettings.name')} placeholder={t('psettings.name_placeholder')} disabled={standard} value={edited.name} onChange={(e) => update({ name: e.target.value })} />
      </Field>
      <Field label={t('psettings.group')}>
        <input
          aria-label={t('psettings.group')}
          placeholder={t('psettings.group_placeholder')}
          disabled={standard}
          value={typeof edited.group === 'string' ? edited.group : ''}
          onChange={(e) => update({ group: e.target.value })}
        />
      </Field>
      <Row
        id="shared-folder"
        label={t('psettings.shared_folder')}
        description={
          <>
            <div>{t('psettings.shared_folder_hint')}</div>
            <div>{t('psettings.shared_folder_anytime')}</div>
          </>
        }
      >
        <Toggle label={t('psettings.shared_folder')} checked={edited.use_shared_minecraft_folder === true} onChange={(v) => update({ use_shared_minecraft_folder: v })} />
      </Row>
      <Field label={t('psettings.quick_play')} hint={t('psettings.quick_play_hint')}>
        <input aria-label={t('psettings.quick_play')} value={edited.settings.quick_play_path ?? ''} onChange={(e) => updateSettings({ quick_play_path: e.target.value || null })} />
      </Field>
      <div>
        <div>{t('psettings.preferred_account')}</div>
        <div className="dim small">{t('psettings.preferred_account_hint')}</div>
        <div className="row gap wrap">
          {accounts.length === 0 && <span className="dim">{t('psettings.no_accounts')}</span>}
          {accounts.map((a) => {
            const name = accountName(a);
            const on = edited.preferred_account_id === a.id;
            return (
              <button
                key={a.id}
                className={`btn btn-ghost btn-sm${on ? ' on' : ''}`}
                aria-pressed={on}
                title={`${name} (${a.id})`}
                onClick={() => update({ preferred_account_id: on ? null : a.id })}
              >
                <AccountAvatar uuid={a.id} name={name} size={16} /> {name}
              </button>
            );
          })}
        </div>
      </div>
      <button
        className="btn btn-ghost btn-sm mono"
        onClick={() => writeClipboardText(profile.id).then(() => toast.success(t('psettings.id_copied')), (e) => log.warn('Copy failed:', e))}
      >
        {profile.id}
      </button>
    </div>
  );
}

interface McVersion {
  id: string;
  type: string;
}

function InstallationSettings({ edited, update, updateSettings, revision }: { edited: EditedProfile; update: Update; updateSettings: SettingsUpdate; revision: number }) {
  const { t } = useTranslation();
  const standard = isStandard(edited);
  const loader = loaderOf(edited);
  const [versions, setVersions] = useState<McVersion[] | null>(null);
  const [versionError, setVersionError] = useState<string | null>(null);
  const [search, setSearch] = useState('');
  const [type, setType] = useState('release');
  const [loaderList, setLoaderList] = useState<string[] | null>(null);
  const [loaderError, setLoaderError] = useState<string | null>(null);
  const resolved = useResolvedLoader(edited.id, edited.game_version, loader, String(revision));

  useEffect(() => {
    invoke<{ versions?: McVersion[] } | McVersion[]>('get_minecraft_versions').then(
      (a) => setVersions(Array.isArray(a) ? a : (a?.versions ?? [])),
      (e) => {
        setVersions([]);
        setVersionError(`failed to fetch minecraft versions: ${errorText(e)}`);
      },
    );
  }, []);

  useEffect(() => {
    if (loader === 'vanilla') return;
    let gone = false;
    setLoaderList(null);
    setLoaderError(null);
    loaderVersions(loader as Loader, edited.game_version).then((r) => {
      if (gone) return;
      if (r.kind === 'failed') setLoaderError(`failed to fetch ${loader} versions: ${r.error}`);
      setLoaderList(r.kind === 'ok' ? r.versions.map((v) => v.replace(/ \(stable\)$/, '')) : []);
    });
    return () => {
      gone = true;
    };
  }, [loader, edited.game_version]);

  const shown = (versions ?? []).filter((v) => v.type === type && v.id.toLowerCase().includes(search.trim().toLowerCase()));
  const reasonText =
    resolved?.reason === 'tandel_pack'
      ? t('psettings.reason_pack')
      : resolved?.reason === 'user_overwrite'
        ? t('psettings.reason_override')
        : resolved?.reason === 'not_resolved'
          ? t('psettings.reason_not_resolved')
          : null;

  return (
    <div className="column gap">
      <section>
        <h3>{t('psettings.currently_installed')}</h3>
        <div>
          {edited.game_version} · {loader === 'vanilla' ? 'vanilla' : `${loader} ${resolved?.version ?? edited.loader_version ?? ''}`}
        </div>
      </section>
      <section>
        <h3>{t('psettings.game_version')}</h3>
        <div className="row gap">
          <input placeholder={t('psettings.search_versions')} value={search} onChange={(e) => setSearch(e.target.value)} />
          <select aria-label={t('psettings.version_type')} value={type} onChange={(e) => setType(e.target.value)}>
            <option value="release">{t('psettings.type_release')}</option>
            <option value="snapshot">{t('psettings.type_snapshot')}</option>
            <option value="old_beta">{t('psettings.type_old_beta')}</option>
            <option value="old_alpha">{t('psettings.type_old_alpha')}</option>
          </select>
        </div>
        {versionError && <p className="err-text">{versionError}</p>}
        <div className="version-grid">
          {versions === null ? (
            <span className="dim">{t('psettings.loading_versions')}</span>
          ) : shown.length === 0 ? (
            <span className="dim">{t('psettings.no_versions')}</span>
          ) : (
            shown.slice(0, 200).map((v) => (
              <button
                key={v.id}
                className={`btn btn-sm${v.id === edited.game_version ? ' on' : ''}`}
                disabled={standard}
                aria-pressed={v.id === edited.game_version}
                onClick={() => update({ game_version: v.id, loader_version: '' })}
              >
                {v.id}
              </button>
            ))
          )}
        </div>
      </section>
      <section>
        <h3>{t('psettings.platform')}</h3>
        <div className="row gap" role="radiogroup" aria-label={t('psettings.platform')}>
          {LOADER_IDS.map((l) => {
            const ok = loaderCompatible(l, edited.game_version);
            return (
              <button
                key={l}
                role="radio"
                aria-checked={loader === l}
                data-loader={l}
                className={`btn btn-sm${loader === l ? ' on' : ''}`}
                disabled={!ok || standard}
                title={ok ? undefined : t('psettings.not_compatible')}
                onClick={() => update({ loader: loader === l ? 'vanilla' : l, loader_version: '' })}
              >
                {LOADER_NAMES[l]}
              </button>
            );
          })}
        </div>
      </section>
      {loader !== 'vanilla' && (
        <section>
          <h3>{t('psettings.loader_version')}</h3>
          <div>
            {t('psettings.in_use')}: {resolved?.version ?? t('psettings.not_set')} {reasonText && <span className="dim small">({reasonText})</span>}
          </div>
          {loaderError && <p className="err-text">{loaderError}</p>}
          {loaderList === null ? (
            <span className="dim">{t('psettings.loading_loader_versions')}</span>
          ) : loaderList.length === 0 ? (
            <span className="dim">{t('psettings.no_loader_versions')}</span>
          ) : (
            <Row id="custom-loader-version" label={t('psettings.custom_loader_version')} description={t('psettings.custom_loader_version_hint')}>
              <select
                aria-label={t('psettings.custom_loader_version')}
                disabled={!edited.settings.use_overwrite_loader_version}
                value={edited.settings.overwrite_loader_version ?? ''}
                onChange={(e) => updateSettings({ overwrite_loader_version: e.target.value || null })}
              >
                <option value="">{t('psettings.select_custom_version')}</option>
                {loaderList.map((v) => (
                  <option key={v} value={v}>
                    {v}
                  </option>
                ))}
              </select>
              <Toggle
                label={t('psettings.custom_loader_version')}
                checked={edited.settings.use_overwrite_loader_version === true}
                onChange={(v) => updateSettings({ use_overwrite_loader_version: v })}
              />
            </Row>
          )}
        </section>
      )}
    </div>
  );
}

function JavaSettings({
  standard,
  edited,
  updateSettings,
  memory,
  setMemory,
  systemRam,
  recommended,
}: {
  standard: boolean;
  edited: EditedProfile;
  updateSettings: SettingsUpdate;
  memory: number;
  setMemory: (v: number) => void;
  systemRam: number | null;
  recommended: number;
}) {
  const { t } = useTranslation();
  const s = edited.settings;
  const [global, setGlobal] = useState<{ memory: { min: number; max: number } | null; jvm: string | null } | null>(null);
  const [detecting, setDetecting] = useState(true);
  const [javas, setJavas] = useState<{ path: string; major_version: number; vendor?: string; architecture?: string; is_default?: boolean }[]>([]);
  const [testing, setTesting] = useState(false);
  // Turned on while the runtimes were still being looked for: the default one is taken once known.
  const [pickWhenDetected, setPickWhenDetected] = useState(false);
  const defaultJava = useCallback(() => (javas.find((j) => j.is_default) ?? javas[0])?.path || null, [javas]);

  useEffect(() => {
    if (!standard) return;
    queueConfigRead().then(
      (c) => {
        const m = c?.global_memory_settings as { min: number; max: number } | undefined;
        setGlobal({ memory: m ?? null, jvm: typeof c?.global_custom_jvm_args === 'string' ? c.global_custom_jvm_args : null });
        if (m && typeof m.max === 'number') setMemory(m.max);
      },
      (e) => {
        log.error('Loading global settings failed:', e);
        toast.error(t('psettings.global_memory_load_failed'));
        setGlobal({ memory: null, jvm: null });
      },
    );
  }, [standard, setMemory, t]);

  useEffect(() => {
    invoke<typeof javas>('detect_java_installations_command').then(
      (list) => setJavas(Array.isArray(list) ? list : []),
      (e) => toast.error(t('psettings.java_detect_failed', { error: errorText(e) })),
    ).finally(() => setDetecting(false));
  }, [t]);

  useEffect(() => {
    if (!pickWhenDetected || detecting) return;
    setPickWhenDetected(false);
    const pick = defaultJava();
    if (s.use_custom_java_path && !s.java_path && pick) updateSettings({ java_path: pick });
  }, [pickWhenDetected, detecting, defaultJava, s.use_custom_java_path, s.java_path, updateSettings]);

  const changeMemory = (v: number) => {
    setMemory(v);
    if (!standard) return;
    queueConfigPatch((c) => {
      const old = c.global_memory_settings as { min?: number } | undefined;
      return { ...c, global_memory_settings: { min: typeof old?.min === 'number' ? old.min : 1024, max: v } };
    }).catch((e) => {
      log.error('Saving global memory failed:', e);
      toast.error(t('psettings.global_memory_save_failed'));
    });
  };

  const changeJvm = (value: string | null) => {
    if (!standard) {
      updateSettings({ custom_jvm_args: value });
      return;
    }
    setGlobal((g) => ({ memory: g?.memory ?? null, jvm: value }));
    queueConfigPatch((c) => ({ ...c, global_custom_jvm_args: value })).catch((e) => {
      log.error('Saving global JVM arguments failed:', e);
      toast.error(t('psettings.global_jvm_save_failed'));
    });
  };

  const test = async (path: string | null | undefined) => {
    if (!path) {
      toast.error(t('psettings.java_select_first'));
      return;
    }
    setTesting(true);
    try {
      const ok = await invoke<boolean>('validate_java_path_command', { path });
      if (ok === true) {
        toast.success(t('psettings.java_valid'));
        updateSettings({ java_path: path, use_custom_java_path: true });
      } else toast.error(t('psettings.java_invalid'));
    } catch (e) {
      const text = errorText(e);
      toast.error(t('psettings.java_validation_error', { error: text.includes('Java path does not exist') ? t('psettings.java_not_exist') : text }));
    } finally {
      setTesting(false);
    }
  };

  const jvm = standard ? (global?.jvm ?? null) : (s.custom_jvm_args ?? null);
  const max = Math.max(512, Math.floor((systemRam ?? 8192) / 512) * 512);
  const gb = (mb: number) => (mb / 1024).toFixed(1);
  const rec = Math.min(recommended, systemRam ?? recommended);

  return (
    <div className="column gap">
      <section>
        <h3>{standard ? t('psettings.global_memory') : t('psettings.memory')}</h3>
        {standard && <p className="dim small">{t('psettings.applies_to_standard')}</p>}
        {systemRam === null || (standard && global === null) ? (
          <span className="dim">{t('psettings.loading_settings')}</span>
        ) : (
          <>
            <input type="range" aria-label={t('psettings.memory')} min={512} max={max} step={512} value={memory} onChange={(e) => changeMemory(Number(e.target.value))} />
            <div>
              {memory} MB ({gb(memory)} GB)
            </div>
            <div className="row dim small">
              <span>512 MB</span>
              <span className="grow" />
              <span>{systemRam} MB</span>
            </div>
            <p className="dim small">{t('psettings.recommended', { mb: rec, gb: gb(rec) })}</p>
          </>
        )}
      </section>
      <section>
        <Row id="custom-java" label={t('psettings.custom_java')} description={!s.use_custom_java_path && t('psettings.custom_java_off')}>
          <Toggle
            label={t('psettings.custom_java')}
            checked={s.use_custom_java_path === true}
            onChange={(on) => {
              if (!on) return updateSettings({ use_custom_java_path: false });
              const pick = s.java_path || defaultJava();
              setPickWhenDetected(!pick && detecting);
              updateSettings({ use_custom_java_path: true, java_path: pick });
            }}
          />
        </Row>
        {s.use_custom_java_path && (
          <div className="column gap">
            <div className="row gap">
              <input aria-label={t('psettings.java_path')} value={s.java_path ?? ''} onChange={(e) => updateSettings({ java_path: e.target.value })} />
              <button
                className="btn btn-ghost btn-sm"
                onClick={async () => {
                  const p = await openFileDialog({ title: t('psettings.java_browse_title') });
                  if (p) {
                    updateSettings({ java_path: p });
                    void test(p);
                  }
                }}
              >
                {t('psettings.browse')}
              </button>
              <button className="btn btn-accent btn-sm" disabled={testing} onClick={() => void test(s.java_path)}>
                {testing ? t('psettings.testing') : t('psettings.test_java')}
              </button>
            </div>
            {detecting ? (
              <span className="dim">{t('psettings.detecting_java')}</span>
            ) : javas.length === 0 ? (
              <span className="dim small">{t('psettings.no_java')}</span>
            ) : (
              <div>
                <div className="small">{t('psettings.detected_java')}</div>
                {javas.map((j) => (
                  <button
                    key={j.path}
                    className="menu-item"
                    onClick={() => {
                      updateSettings({ java_path: j.path });
                      void test(j.path);
                    }}
                  >
                    Java {j.major_version} <span className="dim small">{j.path}</span>{' '}
                    <span className="dim small">
                      {j.vendor ?? ''} · {j.architecture ?? ''}
                    </span>
                  </button>
                ))}
              </div>
            )}
          </div>
        )}
      </section>
      <section>
        <Row
          id="jvm"
          label={standard ? t('psettings.global_jvm') : t('psettings.jvm')}
          description={
            <>
              {standard && <div>{t('psettings.applies_to_standard')}</div>}
              <div>{t('psettings.jvm_hint')}</div>
            </>
          }
        >
          <Toggle label={t('psettings.jvm')} checked={jvm !== null} onChange={(on) => changeJvm(on ? jvm || DEFAULT_JVM_ARGS : null)} />
        </Row>
        {jvm !== null && <textarea aria-label={t('psettings.jvm_args')} placeholder={t('psettings.jvm_placeholder')} value={jvm} onChange={(e) => changeJvm(e.target.value)} />}
      </section>
    </div>
  );
}

function WindowSettings({ edited, updateSettings }: { edited: EditedProfile; updateSettings: SettingsUpdate }) {
  const { t } = useTranslation();
  const r = edited.settings.resolution;
  const width = dimension(r?.width, 854);
  const height = dimension(r?.height, 480);
  return (
    <div className="column gap">
      <h3>{t('psettings.window_title')}</h3>
      <p className="dim small">{t('psettings.window_hint')}</p>
      <div className="row gap">
        <Field label={t('psettings.width')}>
          <input aria-label={t('psettings.width')} inputMode="numeric" defaultValue={String(width)} onChange={(e) => updateSettings({ resolution: { width: dimension(e.target.value, 854), height } })} />
        </Field>
        <Field label={t('psettings.height')}>
          <input aria-label={t('psettings.height')} inputMode="numeric" defaultValue={String(height)} onChange={(e) => updateSettings({ resolution: { width, height: dimension(e.target.value, 480) } })} />
        </Field>
      </div>
      <div className="row gap">
        {RESOLUTION_PRESETS.map((p) => (
          <button
            key={p.label}
            className={`btn btn-sm${p.width === width && p.height === height ? ' on' : ''}`}
            aria-pressed={p.width === width && p.height === height}
            onClick={() => updateSettings({ resolution: { width: p.width, height: p.height } })}
          >
            {p.label}
          </button>
        ))}
      </div>
      <Row id="fullscreen" label={t('psettings.fullscreen')}>
        <Toggle label={t('psettings.fullscreen')} checked={edited.settings.fullscreen === true} onChange={(v) => updateSettings({ fullscreen: v })} />
      </Row>
    </div>
  );
}

function PackSettings({ profile, edited, update }: { profile: Profile; edited: EditedProfile; update: Update }) {
  const { t } = useTranslation();
  const { entries } = useVisiblePacks();
  const [repairing, setRepairing] = useState(false);
  const selected = typeof edited.selected_tandel_pack_id === 'string' ? edited.selected_tandel_pack_id : '';
  const pack = entries?.find((p) => p.id === selected);
  const repair = async () => {
    setRepairing(true);
    try {
      await invoke('repair_profile', { id: profile.id });
      toast.success(t('psettings.repair_done'));
    } catch (e) {
      toast.error(t('psettings.repair_failed', { error: errorText(e) }));
    } finally {
      setRepairing(false);
    }
  };
  return (
    <div className="column gap">
      <PackPicker
        entries={entries}
        selectedId={selected || null}
        label={t('psettings.pack_label')}
        onChange={(id) => update({ selected_tandel_pack_id: id })}
      />
      {entries === null ? (
        <span className="dim">{t('psettings.checking_compatibility')}</span>
      ) : !selected ? (
        <span className="dim">{t('psettings.no_pack_features')}</span>
      ) : !pack ? (
        <span className="warn-text">{t('psettings.pack_incompatible')}</span>
      ) : (
        <span className="dim">{pack.description ?? ''}</span>
      )}
      <section>
        <h3>{t('psettings.maintenance')}</h3>
        <Row id="repair" label={t('psettings.repair_title')} description={t('psettings.repair_hint')}>
          <button className="btn btn-ghost btn-sm" disabled={repairing} onClick={() => void repair()}>
            {repairing ? t('psettings.repairing') : t('psettings.repair')}
          </button>
        </Row>
      </section>
    </div>
  );
}

interface Symlink {
  link_path: string;
  target_path: string;
  is_directory: boolean;
  link_type: string;
}

/** `isFile`: the player chose a file (the file button), not a folder; a name tells neither apart. */
function SymlinkConfig({ profile, external, isFile, onCreated }: { profile: Profile; external: string; isFile: boolean; onCreated: () => void }) {
  const { t } = useTranslation();
  const [instance, setInstance] = useState<string | null>(null);
  const [folder, setFolder] = useState<string | null>(null);
  const close = () => hideModal('symlink-config');
  const { busy, run } = useDialogAction((e) => toast.error(t('psettings.symlink_create_failed', { error: errorText(e) })));
  useEffect(() => {
    invoke<string>('get_profile_instance_path', { profileId: profile.id }).then(setInstance, (e) => log.warn('Instance path failed:', e));
  }, [profile.id]);
  const relative = instance ? symlinkRelativePath(instance, folder, external) : null;
  const pickFolder = async () => {
    if (!instance) return;
    const p = await openFileDialog({ directory: true, defaultPath: instance, title: t('psettings.symlink_pick_target') });
    if (!p) return;
    if (symlinkRelativePath(instance, p, external) === null) {
      window.alert(t('psettings.symlink_outside'));
      return;
    }
    setFolder(p);
  };
  const create = () => {
    if (!relative) return;
    void run(async () => {
      await invoke('add_profile_symlink', { params: { profile_id: profile.id, relative_path: relative, external_path: external } });
      toast.success(t('psettings.symlink_created', { target: relative, external }));
      close();
      onCreated();
    });
  };
  return (
    <ModalFrame
      title={t('psettings.symlink_configure')}
      size="md"
      onClose={close}
      footer={<DialogButtons onCancel={close} label={t('psettings.symlink_create')} disabled={busy || !relative} onConfirm={create} />}
    >
      <div className="column gap">
        <div>{isFile ? t('psettings.external_file') : t('psettings.external_folder')}</div>
        <code>{external}</code>
        <div className="dim small">{isFile ? t('psettings.sync_file') : t('psettings.sync_folder')}</div>
        <button className="btn btn-ghost btn-sm" onClick={() => void pickFolder()}>
          {t('psettings.custom_location')}
        </button>
        {folder && (
          <button className="btn btn-ghost btn-sm" onClick={() => setFolder(null)}>
            {t('psettings.reset_location')}
          </button>
        )}
        <div>
          {t('psettings.symlink_at')} <code data-testid="symlink-target">{instance && relative ? `${instance.replace(/\/+$/, '')}/${relative}` : ''}</code>
        </div>
      </div>
    </ModalFrame>
  );
}

function SymlinkSettings({ profile }: { profile: Profile }) {
  const { t } = useTranslation();
  const launch = useProfileLaunch(profile.id);
  const [links, setLinks] = useState<Symlink[] | null>(null);
  const [failed, setFailed] = useState(false);
  const load = useCallback(() => {
    invoke<Symlink[]>('get_profile_symlinks', { profileId: profile.id }).then(
      (l) => {
        setLinks(Array.isArray(l) ? l : []);
        setFailed(false);
      },
      (e) => {
        log.error('Symlinks failed:', e);
        setFailed(true);
        setLinks([]);
      },
    );
  }, [profile.id]);
  useEffect(load, [load]);

  if (launch.launchState === 'launching' || launch.launchState === 'running' || launch.isButtonLaunching)
    return <EmptyState title={t('psettings.symlink_running')} hint={t('psettings.symlink_stop_first')} />;

  const pick = async (directory: boolean) => {
    let start: string | undefined;
    try {
      start = await invoke<string>('get_default_profile_path');
    } catch {
      start = undefined;
    }
    try {
      const p = await openFileDialog({ directory, defaultPath: start, title: directory ? t('psettings.symlink_pick_folder') : t('psettings.symlink_pick_file') });
      if (p) showModal('symlink-config', <SymlinkConfig profile={profile} external={p} isFile={!directory} onCreated={load} />);
    } catch (e) {
      log.error('Picker failed:', e);
      toast.error(directory ? t('psettings.folder_picker_failed') : t('psettings.file_picker_failed'));
    }
  };

  const openInside = async (l: Symlink) => {
    try {
      const instance = await invoke<string>('get_profile_instance_path', { profileId: profile.id });
      await openPath(`${instance.replace(/\/+$/, '')}/${l.link_path}`);
    } catch (e) {
      toast.error(t('psettings.open_internal_failed', { error: errorText(e) }));
    }
  };

  const remove = (l: Symlink) =>
    showConfirm('remove-symlink', {
      title: t('psettings.remove_symlink_title'),
      text: t('psettings.remove_symlink_question', { path: l.link_path }),
      confirmLabel: t('psettings.remove'),
      onConfirm: async () => {
        try {
          // The answer says whether what the link took the place of (the player's own file) is back.
          const answer = await invoke<{ restored?: unknown } | null>('remove_profile_symlink', { profileId: profile.id, relativePath: l.link_path });
          const restored = !!answer && typeof answer === 'object' && answer.restored === true;
          toast.success(t(restored ? 'psettings.symlink_removed_restored' : 'psettings.symlink_removed', { path: l.link_path }));
        } catch (e) {
          toast.error(t('psettings.symlink_remove_failed', { error: errorText(e) }));
        }
        load();
      },
    });

  return (
    <div className="column gap">
      <h3>{t('psettings.symlinks_title')}</h3>
      <p className="dim small">{t('psettings.symlinks_hint')}</p>
      <section>
        <h4>{t('psettings.add_symlink')}</h4>
        <ol className="small">
          <li>{t('psettings.symlink_step1')}</li>
          <li>{t('psettings.symlink_step2')}</li>
          <li>{t('psettings.symlink_step3')}</li>
        </ol>
        <p className="dim small">{t('psettings.symlink_perfect')}</p>
        <div className="row gap">
          <button className="btn btn-ghost btn-sm" onClick={() => void pick(true)}>
            <Folder size={13} /> {t('psettings.link_folder')}
          </button>
          <button className="btn btn-ghost btn-sm" onClick={() => void pick(false)}>
            <FileIcon size={13} /> {t('psettings.link_file')}
          </button>
        </div>
      </section>
      <section>
        <h4>
          {t('psettings.active_symlinks')} <span className="dim small">{links?.length ?? 0}</span>
        </h4>
        {failed && <p className="err-text">{t('psettings.symlinks_load_failed')}</p>}
        {links === null ? (
          <span className="dim">{t('psettings.loading_symlinks')}</span>
        ) : links.length === 0 ? (
          <span className="dim">{t('psettings.no_symlinks')}</span>
        ) : (
          links.map((l) => (
            <div key={l.link_path} className="row gap symlink-row">
              {l.is_directory ? <Folder size={14} /> : <FileIcon size={14} />}
              <span className="grow">
                {l.link_path} <span className="dim small">{l.link_type}</span>
                <div className="dim small">{l.target_path}</div>
              </span>
              <button className="btn btn-ghost btn-sm" onClick={() => void openInside(l)}>
                {t('psettings.open_in_profile')}
              </button>
              <button className="icon-btn" title={t('psettings.remove_symlink')} aria-label={t('psettings.remove_symlink')} onClick={() => remove(l)}>
                <Trash2 size={13} />
              </button>
            </div>
          ))
        )}
      </section>
    </div>
  );
}

function DesignerSettings({ edited, update }: { edited: EditedProfile; update: Update }) {
  const { t } = useTranslation();
  const info = (edited.tandel_information ?? {}) as { keep_local_assets?: boolean; is_experimental?: boolean };
  return (
    <div className="column gap">
      <h3>{t('psettings.asset_management')}</h3>
      <Row id="keep-local-assets" label={t('psettings.keep_local_assets')} description={t('psettings.keep_local_assets_hint')}>
        <Toggle
          label={t('psettings.keep_local_assets')}
          checked={info.keep_local_assets === true}
          onChange={(v) => update({ tandel_information: { is_experimental: info.is_experimental ?? false, keep_local_assets: v } })}
        />
      </Row>
    </div>
  );
}
