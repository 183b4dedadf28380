import { useEffect, useMemo, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import { useTranslation } from 'react-i18next';
import { PackPicker, useVisiblePacks } from '../packs/PackPicker';
import { Box, Check, FileArchive, Package, ShieldCheck, Sparkles, Upload } from 'lucide-react';
import { errorText, invoke, openFileDialog } from '../../shared/bridge';
import { DialogButtons, hideModal, ModalFrame, showModal } from '../../shared/modals';
import { useSlowFlag } from '../../shared/timers';
import { toast } from '../../shared/toast';
import { log } from '../../shared/log';
import { t as translate } from '../../i18n';
import { useNewProfileDialog } from '../stores/dialogs';
import { useProfileStore } from '../stores/profiles';
import { useContentSearchStore } from '../stores/contentSearch';
import { requestImportReview } from '../stores/importReview';
import { IconPicker, iconPreview, randomBlockIcon, type IconChoice } from './IconPicker';
import { storeProfileIcon } from './ProfileImage';
import { LauncherImportDialog } from './launchers/LauncherImportDialog';
import {
  cleanName,
  compatibilityTable,
  createParams,
  defaultName,
  defaultPackId,
  defaultSharedFolder,
  filterVersions,
  LOADER_ICONS,
  LOADER_NAMES,
  LOADERS,
  loaderVersions,
  loadPackCatalogue,
  nameProblem,
  packCompatible,
  probeUnavailable,
  updateParams,
  type CreateForm,
  type GameVersion,
  type Loader,
  type PackCatalogue,
} from './newProfileLogic';
import { Picture } from '../../shared/Picture';

type Step = 'source' | 'launcher' | 1 | 2 | 3;

/** Drawn by the frame while the new-profile dialog store is open. */
export function NewProfileDialogHost() {
  const open = useNewProfileDialog((s) => s.isModalOpen);
  if (!open) return null;
  return <NewProfileDialog />;
}

export function NewProfileDialog() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const defaultGroup = useNewProfileDialog((s) => s.defaultGroup);
  const entry = useNewProfileDialog((s) => s.entry);
  const close = useNewProfileDialog((s) => s.close);
  const startedAtSource = entry === 'source';
  const [step, setStep] = useState<Step>(startedAtSource ? 'source' : 1);

  // Step 1
  const [versions, setVersions] = useState<GameVersion[]>([]);
  const [versionsLoading, setVersionsLoading] = useState(true);
  const [versionsError, setVersionsError] = useState(false);
  const [kind, setKind] = useState<'release' | 'snapshot'>('release');
  const [search, setSearch] = useState('');
  const [gameVersion, setGameVersion] = useState('');
  // Step 2
  const [loader, setLoader] = useState<Loader>('fabric');
  const [unavailable, setUnavailable] = useState<Set<Loader>>(new Set());
  const [loaderList, setLoaderList] = useState<string[]>([]);
  const [loaderVersion, setLoaderVersion] = useState('');
  const [loaderLoading, setLoaderLoading] = useState(false);
  const [loaderError, setLoaderError] = useState(false);
  // Step 3
  const [icon, setIcon] = useState<IconChoice>(() => randomBlockIcon());
  const [name, setName] = useState('');
  const [forbiddenNotice, setForbiddenNotice] = useState(false);
  const [forced, setForced] = useState(false);
  const [group, setGroup] = useState(defaultGroup ?? '');
  const [shared, setShared] = useState(defaultSharedFolder(defaultGroup));
  const [ram, setRam] = useState(16384);
  const [memory, setMemory] = useState(4096);
  const [catalogue, setCatalogue] = useState<PackCatalogue | null>(null);
  const [packId, setPackId] = useState<string | null>(null);
  const { entries: visiblePacks } = useVisiblePacks();
  const [creating, setCreating] = useState(false);
  const [createError, setCreateError] = useState<string | null>(null);
  const nameField = useRef<HTMLInputElement>(null);

  const versionsSlow = useSlowFlag(versionsLoading, 800);
  const loaderSlow = useSlowFlag(loaderLoading, 800);

  useEffect(() => {
    invoke<{ versions: GameVersion[] }>('get_minecraft_versions').then(
      (answer) => {
        const list = Array.isArray(answer?.versions) ? answer.versions : [];
        setVersions(list);
        setGameVersion((v) => v || (list.find((x) => x.type === 'release')?.id ?? ''));
        setVersionsLoading(false);
      },
      (e) => {
        log.error('Failed to load versions:', e);
        setVersionsError(true);
        setVersionsLoading(false);
      },
    );
    invoke<number>('get_system_ram_mb').then(
      (mb) => typeof mb === 'number' && mb > 0 && setRam(mb),
      (e) => log.warn('get_system_ram_mb failed:', e),
    );
    invoke<number>('get_default_memory_max_mb').then(
      (mb) => typeof mb === 'number' && mb > 0 && setMemory(mb),
      (e) => log.warn('get_default_memory_max_mb failed:', e),
    );
    void loadPackCatalogue().then(setCatalogue);
  }, []);

  const table = useMemo(() => compatibilityTable(catalogue), [catalogue]);

  // Step 2 opens: probe the four loaders at once.
  useEffect(() => {
    if (step !== 2 || !gameVersion) return;
    let gone = false;
    void probeUnavailable(gameVersion).then((set) => {
      if (gone) return;
      setUnavailable(set);
      setLoader((l) => (set.has(l) ? 'vanilla' : l));
    });
    return () => {
      gone = true;
    };
  }, [step, gameVersion]);

  // The chosen loader's versions.
  useEffect(() => {
    if (step !== 2 || !gameVersion) return;
    setLoaderError(false);
    setLoaderList([]);
    setLoaderVersion('');
    if (loader === 'vanilla') return;
    let gone = false;
    setLoaderLoading(true);
    void loaderVersions(loader, gameVersion).then((r) => {
      if (gone) return;
      setLoaderLoading(false);
      if (r.kind === 'ok') {
        setLoaderList(r.versions);
        setLoaderVersion(r.versions[0] ?? '');
      } else if (r.kind === 'unavailable') {
        setUnavailable((s) => new Set(s).add(loader));
        setLoader('vanilla');
      } else setLoaderError(true);
    });
    return () => {
      gone = true;
    };
  }, [step, gameVersion, loader]);

  // The name follows loader and version until they change again.
  useEffect(() => {
    if (gameVersion) setName(defaultName(loader, gameVersion));
    setForbiddenNotice(false);
  }, [loader, gameVersion]);

  // The details step opens with the name in hand, the default selected: what the player types at
  // once replaces it. Otherwise the focus stays on the footer's button (the one that was "Next"),
  // and the first space typed would create the profile under the default name.
  useEffect(() => {
    if (step !== 3) return;
    nameField.current?.focus();
    nameField.current?.select();
  }, [step]);

  const shownVersions = useMemo(() => filterVersions(versions, kind, search), [versions, kind, search]);
  const problem = nameProblem(name);

  const finish = () => close();

  const fromModpack = () => {
    close();
    useContentSearchStore.getState().setProjectType('modpack');
    navigate('/mods');
  };
  const fromFile = async () => {
    let path: string | null;
    try {
      path = await openFileDialog({
        title: t('profiles.file_dialog_title'),
        multiple: false,
        directory: false,
        filters: [{ name: t('profiles.file_dialog_filter'), extensions: ['tandelpack', 'mrpack', 'zip'] }],
      });
    } catch (e) {
      log.error('File dialog failed:', e);
      toast.error(t('profiles.file_dialog_failed'));
      return;
    }
    if (!path) {
      log.info('[ProfileWizard] File import cancelled by user.');
      return;
    }
    close();
    void requestImportReview(path);
  };
  const fromLauncher = () => setStep('launcher');

  const create = async () => {
    setForced(true);
    if (problem || creating) return;
    setCreating(true);
    setCreateError(null);
    const form: CreateForm = { name, gameVersion, loader, loaderVersion, packId, sharedFolder: shared, group, memory };
    const toastId = toast.loading(translate('profiles.creating_toast'));
    const store = useProfileStore.getState();
    let id: string;
    try {
      id = await store.createProfile(createParams(form));
    } catch (e) {
      const text = errorText(e);
      setCreateError(text);
      setCreating(false);
      toast.error(translate('profiles.create_failed', { error: text }), { id: toastId });
      return;
    }
    let settingsError: string | null = null;
    try {
      await store.updateProfile(id, updateParams(form));
    } catch (e) {
      settingsError = errorText(e);
    }
    // The chosen icon is the player's choice: one that cannot be stored is told, not dropped.
    let iconError: string | null = null;
    try {
      await storeProfileIcon(id, icon);
    } catch (e) {
      log.warn('Could not store the new profile icon:', e);
      iconError = errorText(e);
    }
    try {
      await store.getProfile(id);
    } catch (e) {
      log.warn('Could not read the created profile:', e);
    }
    const iconWarning = iconError ? translate('profiles.created_icon_failed', { error: iconError }) : null;
    if (settingsError) {
      toast.warning(translate('profiles.created_settings_failed', { error: settingsError }), { id: toastId });
      if (iconWarning) toast.warning(iconWarning);
    } else if (iconWarning) toast.warning(iconWarning, { id: toastId });
    else toast.success(translate('profiles.created_toast'), { id: toastId });
    setCreating(false);
    finish();
    void useProfileStore.getState().fetchProfiles();
    navigate(`/profilesv2/${id}`);
  };

  const stepBar = (
    <div className="step-bar">
      {[t('profiles.step_version'), t('profiles.step_loader'), t('profiles.step_details')].map((label, i) => (
        <span key={label} className={`step${step === i + 1 ? ' current' : ''}${typeof step === 'number' && step > i + 1 ? ' done' : ''}`}>
          {typeof step === 'number' && step > i + 1 ? <Check size={12} /> : i + 1} {label}
        </span>
      ))}
    </div>
  );

  if (step === 'launcher')
    return (
      <div className="modal-layer" data-modal-id="new-profile" style={{ zIndex: 1000 }}>
        <ModalFrame title={t('launcher_import.title')} size="lg" onClose={close}>
          <LauncherImportDialog onBack={() => setStep('source')} onDone={close} />
        </ModalFrame>
      </div>
    );

  let body;
  let footer;
  if (step === 'source') {
    body = (
      <div className="source-step">
        <button className="source-choice big" onClick={() => setStep(1)}>
          <Sparkles size={20} />
          <span>
            <strong>{t('profiles.source_custom')}</strong>
            <span className="dim small">{t('profiles.source_custom_text')}</span>
          </span>
        </button>
        <div className="divider dim small">{t('profiles.source_or')}</div>
        <button className="source-choice" onClick={fromModpack}>
          <Package size={18} />
          <span>
            <strong>{t('profiles.source_modpack')}</strong>
            <span className="dim small">{t('profiles.source_modpack_text')}</span>
          </span>
        </button>
        <button className="source-choice" onClick={() => void fromFile()}>
          <FileArchive size={18} />
          <span>
            <strong>{t('profiles.source_file')}</strong>
            <span className="dim small">{t('profiles.source_file_text')}</span>
          </span>
        </button>
        <button className="source-choice" onClick={fromLauncher}>
          <Upload size={18} />
          <span>
            <strong>{t('profiles.source_launcher')}</strong>
            <span className="dim small">{t('profiles.source_launcher_text')}</span>
          </span>
        </button>
      </div>
    );
  } else if (step === 1) {
    body = (
      <>
        {stepBar}
        <div className="row gap">
          <input className="grow" placeholder={t('profiles.search_versions')} value={search} onChange={(e) => setSearch(e.target.value)} />
          <div className="segmented">
            <button className={`btn btn-sm${kind === 'release' ? ' on' : ''}`} aria-pressed={kind === 'release'} onClick={() => setKind('release')}>
              {t('profiles.release')}
            </button>
            <button className={`btn btn-sm${kind === 'snapshot' ? ' on' : ''}`} aria-pressed={kind === 'snapshot'} onClick={() => setKind('snapshot')}>
              {t('profiles.snapshot')}
            </button>
          </div>
        </div>
        <div className="game-version-list" role="listbox">
          {versionsLoading ? (
            versionsSlow && <div className="dim">{t('profiles.loading_versions')}</div>
          ) : versionsError ? (
            <div className="err-text">{t('profiles.versions_failed')}</div>
          ) : shownVersions.length === 0 ? (
            <div className="dim">{t('profiles.no_versions_found')}</div>
          ) : (
            shownVersions.map((v) => (
              <button
                key={v.id}
                role="option"
                aria-selected={v.id === gameVersion}
                className={`version-item${v.id === gameVersion ? ' on' : ''}`}
                onClick={() => setGameVersion(v.id)}
              >
                <span className="grow">{v.id}</span>
                {v.type === 'old_beta' && <span className="tag">beta</span>}
                {v.type === 'old_alpha' && <span className="tag">alpha</span>}
                {table.has(v.id) && (
                  <span className="compat-mark" title={`${t('profiles.compatible')} / ${t('profiles.features_available')}`}>
                    <ShieldCheck size={12} />
                  </span>
                )}
              </button>
            ))
          )}
        </div>
      </>
    );
    footer = (
      <>
        {startedAtSource && (
          <button className="btn btn-ghost" onClick={() => setStep('source')}>
            {t('profiles.back')}
          </button>
        )}
        <button className="btn btn-accent" disabled={!gameVersion || versionsLoading} onClick={() => setStep(2)}>
          {t('profiles.next')}
        </button>
      </>
    );
  } else if (step === 2) {
    const compatible = table.get(gameVersion);
    body = (
      <>
        {stepBar}
        <div className="dim">Minecraft {gameVersion}</div>
        <div className="loader-tiles">
          {LOADERS.map((l) => {
            const off = unavailable.has(l);
            return (
              <button
                key={l}
                className={`loader-tile${l === loader ? ' on' : ''}`}
                disabled={off}
                aria-pressed={l === loader}
                data-loader={l}
                onClick={() => setLoader(l)}
              >
                <img src={LOADER_ICONS[l]} alt="" width={32} height={32} />
                <span>{LOADER_NAMES[l]}</span>
                {off && <span className="dim small">{t('profiles.not_available')}</span>}
                {compatible?.has(l) && (
                  <span className="compat-mark" title={`${t('profiles.loader_compatible')} / ${t('profiles.features_available')}`}>
                    <ShieldCheck size={12} />
                  </span>
                )}
              </button>
            );
          })}
        </div>
        {loader === 'vanilla' ? (
          <p className="dim">{t('profiles.no_additional_version')}</p>
        ) : loaderLoading ? (
          loaderSlow && <p className="dim">{t('profiles.loading_versions')}</p>
        ) : loaderError ? (
          <p className="err-text">{t('profiles.loader_versions_failed')}</p>
        ) : (
          <label className="field">
            <span>
              {t('profiles.loader_version')} <span className="dim small">({loaderList.length})</span>
            </span>
            <select aria-label={t('profiles.loader_version')} value={loaderVersion} onChange={(e) => setLoaderVersion(e.target.value)}>
              {!loaderVersion && <option value="">{t('profiles.select_loader_version')}</option>}
              {loaderList.map((v) => (
                <option key={v} value={v}>
                  {v}
                </option>
              ))}
            </select>
          </label>
        )}
      </>
    );
    footer = (
      <DialogButtons
        onCancel={() => setStep(1)}
        cancelLabel={t('profiles.back')}
        label={t('profiles.next')}
        disabled={!(loader === 'vanilla' || loaderVersion)}
        onConfirm={() => setStep(3)}
      />
    );
  } else {
    const firstPack = defaultPackId(visiblePacks);
    const compatibleNow = packId ? packCompatible(catalogue, packId, gameVersion, loader) : true;
    const pct = (v: number) => ((v - 1024) / Math.max(1, ram - 1024)) * 100;
    body = (
      <>
        {stepBar}
        <div className="row gap">
          <button
            className="icon-choice"
            title={t('profiles.choose_icon')}
            onClick={() =>
              showModal(
                'profile-icon-picker',
                <IconPicker
                  purpose="profile"
                  onClose={() => hideModal('profile-icon-picker')}
                  onPick={(c) => {
                    setIcon(c);
                    hideModal('profile-icon-picker');
                  }}
                />,
                1100,
              )
            }
          >
            <Picture src={iconPreview(icon)} alt="" width={48} height={48} className="pixelated" fallback={<Box size={24} className="dim" />} />
          </button>
          <label className="field grow">
            <span>{t('profiles.name')}</span>
            <input
              ref={nameField}
              aria-label={t('profiles.name')}
              value={name}
              onChange={(e) => {
                const c = cleanName(e.target.value);
                setName(c.name);
                setForbiddenNotice(c.removed);
              }}
              onKeyDown={(e) => e.key === 'Enter' && void create()}
            />
          </label>
        </div>
        {forbiddenNotice && <p className="warn-text small">{t('profiles.name_forbidden')}</p>}
        {problem === 'trailing' && <p className="err-text small">{t('profiles.name_trailing')}</p>}
        {problem === 'required' && forced && <p className="err-text small">{t('profiles.name_required')}</p>}
        <label className="field">
          <span>{t('profiles.group_optional')}</span>
          <input aria-label={t('profiles.group_optional')} value={group} onChange={(e) => setGroup(e.target.value)} />
        </label>
        <label className="check-row">
          <input type="checkbox" checked={shared} onChange={(e) => setShared(e.target.checked)} />
          <span>
            <span>{t('profiles.shared_folder')}</span>
            <span className="dim small">
              {t('profiles.shared_folder_text')} · {t('profiles.changeable')}
            </span>
          </span>
        </label>
        <div className="field">
          <span>
            {t('profiles.memory')}: {memory} MB ({(memory / 1024).toFixed(1)} GB)
          </span>
          <div className="memory-slider">
            <div
              className="recommended-band"
              style={{ left: `${pct(4096)}%`, width: `${Math.max(0, pct(Math.min(8192, ram)) - pct(4096))}%` }}
            />
            <input
              type="range"
              aria-label={t('profiles.memory')}
              min={1024}
              max={ram}
              step={512}
              value={memory}
              onChange={(e) => setMemory(Number(e.target.value))}
            />
          </div>
          <div className="row between dim small">
            <span>1024 MB</span>
            <span>{ram} MB</span>
          </div>
          <span className="dim small">{t('profiles.memory_recommended', { ram: '4096–8192' })}</span>
        </div>
        <label className="check-row">
          <input
            type="checkbox"
            disabled={!firstPack}
            checked={!!packId}
            onChange={(e) => setPackId(e.target.checked ? firstPack : null)}
          />
          <span>{t('profiles.use_features')}</span>
        </label>
        {packId && <NewProfilePackPicker selectedId={packId} onChange={setPackId} />}
        {packId && !catalogue ? (
          <p className="dim small">{t('profiles.checking_compat')}</p>
        ) : packId && !compatibleNow ? (
          <p className="warn-text small">{t('profiles.not_compatible')}</p>
        ) : (
          <p className="dim small">{t('profiles.select_pack_hint')}</p>
        )}
        {createError && <p className="err-text">{createError}</p>}
      </>
    );
    footer = (
      <DialogButtons
        onCancel={() => setStep(2)}
        cancelLabel={t('profiles.back')}
        label={creating ? t('profiles.creating') : t('profiles.create_profile')}
        disabled={creating || problem === 'trailing'}
        onConfirm={() => void create()}
      />
    );
  }

  return (
    <div className="modal-layer" data-modal-id="new-profile" style={{ zIndex: 1000 }}>
      <ModalFrame title={t('profiles.new_profile_title')} size="lg" onClose={close} footer={footer}>
        {body}
      </ModalFrame>
    </div>
  );
}

/** Which curated pack "Use RivedOvuzod features" selects; unchecking the box clears it. */
function NewProfilePackPicker({ selectedId, onChange }: { selectedId: string; onChange(id: string): void }) {
  const { entries } = useVisiblePacks();
  return <PackPicker entries={entries} selectedId={selectedId} allowNone={false} size="sm" onChange={(id) => id && onChange(id)} />;
}
