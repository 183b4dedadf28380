import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router';
import { ChevronDown, ChevronRight, FolderPlus, Loader2, RefreshCw, Trash2 } from 'lucide-react';
import { assetUrl, errorText, invoke, openFileDialog } from '../../../shared/bridge';
import { log } from '../../../shared/log';
import { DialogButtons, hideModal, ModalFrame, showModal } from '../../../shared/modals';
import { toast } from '../../../shared/toast';
import { useNow } from '../../../shared/timers';
import { t as translate } from '../../../i18n';
import { Toggle } from '../../settings/controls';
import { playedAgo } from '../../content/InstallDialogs';
import { formatDiskSize } from '../../profile/pageLogic';
import { useProfileStore } from '../../stores/profiles';
import { GroupField, SafetyNotes } from '../ImportReviewDialog';
import { runTrackedImport } from '../trackedImport';
import { LOADER_ICONS, loaderName, type Loader } from '../newProfileLogic';
import type { PackPreview } from '../../stores/importReview';
import {
  BUCKET_LABELS,
  launcherKey,
  matches,
  queueResult,
  reviewSelection,
  instanceLoader,
  selectable,
  selectedBytes,
  startSelection,
  unsupportedText,
  warningText,
  type Bucket,
  type CopySelection,
  type DetectedLauncher,
  type ExternalInstance,
} from './logic';
import { useLauncherImport, useLauncherImportPrefs } from './store';

const loaderIcon = (l: string) => LOADER_ICONS[l.toLowerCase() as Loader] ?? LOADER_ICONS.vanilla;

interface InstancePreview extends PackPreview {
  launcherDisplayName?: string;
  suggestedName?: string;
  suggestedGroup?: string | null;
  totalBytes?: number;
  buckets?: Bucket[];
  warnings?: string[];
  alreadyImportedAt?: string | null;
}

/** The tracked import of one instance; answers the new profile's id, or nothing. */
export function importInstance(
  i: ExternalInstance,
  o: { selection: CopySelection; name?: string; group?: string; packId?: string | null; useFeatures?: boolean; progress?: string; toastId?: string; onCancelled?(): void },
) {
  const name = o.name?.trim() || i.name;
  return runTrackedImport<string>({
    key: i.instanceDir,
    label: name,
    toastId: o.toastId,
    job: (eventId) => {
      const params: Record<string, unknown> = { launcher: i.launcher, root: i.root, instanceDir: i.instanceDir, selection: o.selection, eventId };
      if (o.name !== undefined) params.nameOverride = o.name.trim();
      if (o.group !== undefined) params.groupOverride = o.group.trim();
      if (o.useFeatures !== undefined) {
        params.clearTandelPack = !o.useFeatures;
        if (o.useFeatures && o.packId) params.tandelPackId = o.packId;
      }
      return invoke<string>('import_external_instance', { params });
    },
    cancel: (eventId) => invoke('cancel_external_import', { params: { eventId } }),
    texts: {
      progress: o.progress ?? translate('launcher_import.importing', { name }),
      success: translate('launcher_import.imported', { name }),
      error: (error) => translate('launcher_import.import_failed', { name, error }),
      cancelled: translate('launcher_import.cancelled', { name }),
      alreadyRunning: translate('launcher_import.already_running'),
    },
    onSuccess: (id) => {
      const st = useLauncherImport.getState();
      const selected = new Set(st.selected);
      selected.delete(i.instanceDir);
      st.set({ imported: { ...st.imported, [i.instanceDir]: id }, selected });
    },
    onCancelled: o.onCancelled,
  });
}

/** Imports the chosen instances one after another without review; answers the new profile ids. */
export async function runQueue(list: ExternalInstance[]): Promise<string[]> {
  const toastId = 'launcher-import-queue';
  const ids: string[] = [];
  let failed = 0;
  let stopped = false;
  for (let n = 0; n < list.length && !stopped; n++) {
    const i = list[n];
    const id = await importInstance(i, {
      selection: startSelection(),
      toastId,
      progress: translate('launcher_import.queue_progress', { current: n + 1, total: list.length, name: i.name }),
      onCancelled: () => (stopped = true),
    });
    if (typeof id === 'string' && id) ids.push(id);
    else if (!stopped) failed += 1;
    await useProfileStore.getState().fetchProfiles();
  }
  const text = queueResult(ids.length, failed, stopped);
  if (ids.length > 0 && failed === 0 && !stopped) toast.success(text, { id: toastId });
  else toast.info(text, { id: toastId });
  return ids;
}

export function LauncherImportDialog({ onBack, onDone }: { onBack(): void; onDone(): void }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const s = useLauncherImport();
  const manualPaths = useLauncherImportPrefs((p) => p.manualPaths);
  const beforeSearch = useRef<Set<string> | null>(null);

  useEffect(() => {
    if (useLauncherImport.getState().phase === 'idle') void useLauncherImport.getState().scan();
  }, []);

  const needle = s.search.trim().toLowerCase();
  const setSearch = (text: string) => {
    const st = useLauncherImport.getState();
    if (text.trim() && !beforeSearch.current) beforeSearch.current = new Set(st.folded);
    if (!text.trim() && beforeSearch.current) {
      st.set({ search: text, folded: beforeSearch.current });
      beforeSearch.current = null;
      return;
    }
    if (text.trim()) {
      // Folded launchers with matches open while searching.
      const n = text.trim().toLowerCase();
      const folded = new Set([...st.folded].filter((k) => !(st.instances[k] ?? []).some((i) => matches(i, n))));
      st.set({ search: text, folded });
    } else st.set({ search: text });
  };

  const allInstances = useMemo(() => Object.values(s.instances).flat(), [s.instances]);
  const chosen = allInstances.filter((i) => s.selected.has(i.instanceDir));

  const finish = (ids: string[]) => {
    void useProfileStore.getState().fetchProfiles();
    onDone();
    if (ids.length === 1) navigate(`/profilesv2/${ids[0]}`);
    else navigate('/profiles');
  };

  const start = async () => {
    if (chosen.length === 1) {
      openReview(chosen[0], (id) => finish([id]));
      return;
    }
    const ids = await runQueue(chosen);
    finish(ids);
  };

  const addManual = async () => {
    let path: string | null;
    try {
      path = await openFileDialog({ directory: true, title: t('launcher_import.select_folder') });
    } catch (e) {
      log.error('File dialog failed:', e);
      return;
    }
    if (!path) return;
    try {
      const l = await invoke<DetectedLauncher | null>('add_external_launcher_root', { params: { path } });
      if (!l) {
        toast.error(t('launcher_import.not_recognised'));
        return;
      }
      useLauncherImportPrefs.getState().addPath(path);
      const st = useLauncherImport.getState();
      if (!st.launchers.some((x) => x.root === l.root)) {
        const folded = new Set(st.folded);
        folded.delete(launcherKey(l));
        st.set({ launchers: [...st.launchers, l], folded, phase: 'ready' });
        void st.loadInstances(launcherKey(l));
      }
      toast.success(t('launcher_import.added', { launcher: l.displayName }));
    } catch (e) {
      toast.error(t('launcher_import.folder_failed', { error: errorText(e) }));
    }
  };

  const removeManual = (l: DetectedLauncher) => {
    const st = useLauncherImport.getState();
    useLauncherImportPrefs.getState().removePath(l.root);
    for (const p of manualPaths) if (p === l.root || p === l.instancesDir) useLauncherImportPrefs.getState().removePath(p);
    const gone = new Set((st.instances[launcherKey(l)] ?? []).map((i) => i.instanceDir));
    st.set({ launchers: st.launchers.filter((x) => launcherKey(x) !== launcherKey(l)), selected: new Set([...st.selected].filter((d) => !gone.has(d))) });
  };

  let body;
  if (s.phase === 'loading' || s.phase === 'idle')
    body = (
      <div className="row gap dim">
        <Loader2 size={16} className="spin" /> {t('launcher_import.scanning')}
      </div>
    );
  else if (s.phase === 'error') body = <div className="err-text">{t('launcher_import.scan_failed', { error: s.error })}</div>;
  else if (s.launchers.length === 0)
    body = (
      <div className="empty-state">
        <p>{t('launcher_import.none_found')}</p>
        <p className="dim small">{t('launcher_import.none_found_text')}</p>
      </div>
    );
  else
    body = (
      <div className="col gap">
        {s.launchers.map((l) => (
          <LauncherBlock key={launcherKey(l)} l={l} needle={needle} onRemove={() => removeManual(l)} onOpenProfile={(id) => (onDone(), navigate(`/profilesv2/${id}`))} />
        ))}
      </div>
    );

  return (
    <div className="launcher-import" data-testid="launcher-import">
      <div className="row gap">
        <span className="dim small grow">{t('launcher_import.privacy')}</span>
        {s.selected.size > 0 && (
          <button className="btn btn-ghost btn-sm" onClick={() => s.set({ selected: new Set() })}>
            {t('launcher_import.clear_all')}
          </button>
        )}
        <button className="btn btn-ghost btn-sm" onClick={() => void s.scan()}>
          <RefreshCw size={13} /> {t('launcher_import.scan_again')}
        </button>
      </div>
      <input placeholder={t('launcher_import.search')} aria-label={t('launcher_import.search')} value={s.search} onChange={(e) => setSearch(e.target.value)} />
      <div className="launcher-import-list">{body}</div>
      <button className="link-btn small row gap" onClick={() => void addManual()}>
        <FolderPlus size={14} /> {t('launcher_import.add_manually')}
      </button>
      <div className="modal-footer">
        <button className="btn btn-ghost" onClick={onBack}>
          {t('profiles.back')}
        </button>
        <button className="btn btn-accent" disabled={chosen.length === 0} onClick={() => void start()}>
          {chosen.length === 0 ? t('launcher_import.import') : t('launcher_import.import_selected', { count: chosen.length })}
        </button>
      </div>
    </div>
  );
}

function LauncherBlock({ l, needle, onRemove, onOpenProfile }: { l: DetectedLauncher; needle: string; onRemove(): void; onOpenProfile(id: string): void }) {
  const { t } = useTranslation();
  const key = launcherKey(l);
  const s = useLauncherImport();
  const list = s.instances[key] ?? [];
  const shown = list.filter((i) => matches(i, needle));
  const open = !s.folded.has(key);
  const pickable = list.filter((i) => selectable(i, s.imported));
  const chosen = pickable.filter((i) => s.selected.has(i.instanceDir)).length;
  const checkRef = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (checkRef.current) checkRef.current.indeterminate = chosen > 0 && chosen < pickable.length;
  });
  // Launchers without matches are hidden while searching.
  if (needle && s.instancePhase[key] === 'ready' && shown.length === 0) return null;
  const toggleAll = async () => {
    await s.loadInstances(key);
    const st = useLauncherImport.getState();
    const all = (st.instances[key] ?? []).filter((i) => selectable(i, st.imported));
    const sel = new Set(st.selected);
    const every = all.length > 0 && all.every((i) => sel.has(i.instanceDir));
    for (const i of all) {
      if (every) sel.delete(i.instanceDir);
      else sel.add(i.instanceDir);
    }
    st.set({ selected: sel });
  };
  const fold = () => {
    const folded = new Set(s.folded);
    if (open) folded.add(key);
    else {
      folded.delete(key);
      void s.loadInstances(key);
    }
    s.set({ folded });
  };
  return (
    <section className="launcher-block" data-testid={`launcher-${l.displayName}`}>
      <div className="row gap">
        <input
          ref={checkRef}
          type="checkbox"
          aria-label={l.displayName}
          checked={pickable.length > 0 && chosen === pickable.length}
          onChange={() => void toggleAll()}
        />
        <button className="link-btn row gap grow text-left" onClick={fold} aria-expanded={open} title={l.instancesDir}>
          {open ? <ChevronDown size={14} /> : <ChevronRight size={14} />}
          <strong>{l.displayName}</strong>
          {!l.autoDetected && <span className="pill small">{t('launcher_import.added_by_you')}</span>}
          <span className="dim small">{t('launcher_import.instances', { count: l.instanceCount })}</span>
        </button>
        {!l.autoDetected && (
          <button className="icon-btn" aria-label={t('launcher_import.remove_folder')} title={t('launcher_import.remove_folder')} onClick={onRemove}>
            <Trash2 size={14} />
          </button>
        )}
      </div>
      {open && (
        <div className="col gap launcher-instances">
          {s.instancePhase[key] === 'loading' && <div className="dim small">{t('launcher_import.reading')}</div>}
          {s.instancePhase[key] === 'error' && (
            <div className="err-text small row gap">
              {t('launcher_import.read_failed', { launcher: l.displayName, error: s.instanceError[key] })}
              <button
                className="btn btn-ghost btn-sm"
                onClick={() => {
                  const st = useLauncherImport.getState();
                  const phase = { ...st.instancePhase };
                  delete phase[key];
                  st.set({ instancePhase: phase });
                  void st.loadInstances(key);
                }}
              >
                {t('launcher_import.try_again')}
              </button>
            </div>
          )}
          {s.instancePhase[key] === 'ready' && list.length === 0 && <div className="dim small">{t('launcher_import.no_instances')}</div>}
          {s.instancePhase[key] === 'ready' && list.length > 0 && shown.length === 0 && <div className="dim small">{t('launcher_import.no_match')}</div>}
          {shown.map((i) => (
            <InstanceCard key={i.instanceDir} i={i} onOpenProfile={onOpenProfile} />
          ))}
        </div>
      )}
    </section>
  );
}

function InstanceCard({ i, onOpenProfile }: { i: ExternalInstance; onOpenProfile(id: string): void }) {
  const { t } = useTranslation();
  const now = useNow();
  const s = useLauncherImport();
  const importedId = s.imported[i.instanceDir];
  const can = selectable(i, s.imported);
  const line = [
    i.gameVersion ? (i.gameVersion !== i.name ? i.gameVersion : null) : t('launcher_import.unknown_version'),
    instanceLoader(i),
    typeof i.modCount === 'number' ? t('launcher_import.mods', { count: i.modCount }) : null,
    i.lastPlayed ? t('launcher_import.last_played', { time: playedAgo(i.lastPlayed, now) }) : t('launcher_import.never_played'),
  ]
    .filter(Boolean)
    .join('  ·  ');
  const toggle = () => {
    if (!can) return;
    const sel = new Set(s.selected);
    if (sel.has(i.instanceDir)) sel.delete(i.instanceDir);
    else sel.add(i.instanceDir);
    s.set({ selected: sel });
  };
  return (
    <div
      className={`instance-card row gap${i.unsupported ? ' dim struck' : ''}`}
      data-testid={`instance-${i.name}`}
      title={i.unsupported ? unsupportedText(i.unsupported) : undefined}
    >
      <input type="checkbox" aria-label={i.name} disabled={!can} checked={s.selected.has(i.instanceDir)} onChange={toggle} />
      <span className="instance-icon">
        <img src={i.iconPath ? assetUrl(i.iconPath) : loaderIcon(i.loader)} alt="" width={32} height={32} />
        {i.iconPath && <img className="instance-badge" src={loaderIcon(i.loader)} alt="" width={14} height={14} />}
      </span>
      <span className="grow col">
        <span className={i.unsupported ? 'struck' : ''}>{i.name}</span>
        <span className="dim small">{line}</span>
        {i.unsupported && <span className="dim small">{unsupportedText(i.unsupported)}</span>}
      </span>
      {importedId && (
        <button className="btn btn-ghost btn-sm" onClick={() => onOpenProfile(importedId)}>
          {t('launcher_import.open_profile')}
        </button>
      )}
    </div>
  );
}

const REVIEW_ID = 'launcher-import-review';

/** Opens the review of one instance over the dialog; `onImported` gets the new profile's id. */
export function openReview(i: ExternalInstance, onImported: (id: string) => void) {
  showModal(REVIEW_ID, <InstanceReview i={i} onImported={onImported} />, 1100);
}

function InstanceReview({ i, onImported }: { i: ExternalInstance; onImported(id: string): void }) {
  const { t } = useTranslation();
  const now = useNow();
  const [preview, setPreview] = useState<InstancePreview | null>(null);
  const [name, setName] = useState('');
  const [group, setGroup] = useState('');
  const [useFeatures, setUseFeatures] = useState(false);
  const [selection, setSelection] = useState<CopySelection>(startSelection());
  const close = () => hideModal(REVIEW_ID);

  useEffect(() => {
    let gone = false;
    invoke<InstancePreview>('preview_external_instance', { params: { launcher: i.launcher, root: i.root, instanceDir: i.instanceDir, selection: null, resolveMods: true } }).then(
      (p) => {
        if (gone) return;
        const v = p ?? {};
        setPreview(v);
        setName(v.suggestedName ?? i.name);
        setGroup(v.suggestedGroup ?? '');
        setSelection(reviewSelection(v.buckets ?? []));
        setUseFeatures(v.tandelPack?.preselected === true);
      },
      (e) => {
        if (gone) return;
        log.error(`[LauncherImport] Preview of '${i.instanceDir}' failed: ${errorText(e)}`);
        close();
        toast.error(t('launcher_import.preview_failed', { error: errorText(e) }));
      },
    );
    return () => {
      gone = true;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- one preview per opened instance
  }, [i.instanceDir]);

  const buckets = preview?.buckets ?? [];
  const subtitle = preview
    ? [
        preview.launcherDisplayName,
        [preview.gameVersion, preview.loader ? loaderName(preview.loader) : null].filter(Boolean).join(' '),
        typeof preview.modCount === 'number' ? t('import_review.mods', { count: preview.modCount }) : null,
        typeof preview.totalBytes === 'number' && preview.totalBytes > 0 ? formatDiskSize(preview.totalBytes) : null,
      ]
        .filter(Boolean)
        .join('  ·  ')
    : undefined;
  const canImport = !!preview && name.trim() !== '';
  const start = async () => {
    if (!canImport) return;
    close();
    const id = await importInstance(i, { selection, name, group, useFeatures, packId: preview?.tandelPack?.packId });
    if (typeof id === 'string' && id) onImported(id);
  };

  return (
    <ModalFrame
      title={t('launcher_import.review_title')}
      subtitle={subtitle}
      size="lg"
      onClose={close}
      footer={<DialogButtons onCancel={close} label={t('import_review.import')} disabled={!canImport} onConfirm={() => void start()} />}
    >
      {!preview ? (
        <div className="row gap dim">
          <Loader2 size={16} className="spin" /> {t('launcher_import.reading_instance')}
        </div>
      ) : (
        <div className="import-review" data-testid="instance-review">
          <label className="field">
            <span>{t('import_review.profile_name')}</span>
            <input aria-label={t('import_review.profile_name')} value={name} onChange={(e) => setName(e.target.value)} />
          </label>
          <GroupField value={group} onChange={setGroup} suggested={preview.suggestedGroup} />
          <div className="row between">
            <span>{t('import_review.use_features')}</span>
            <Toggle checked={useFeatures} onChange={setUseFeatures} label={t('import_review.use_features')} />
          </div>
          <div className="col gap">
            <div className="row between">
              <strong>{t('launcher_import.what_to_copy')}</strong>
              <span className="dim small">{t('launcher_import.total_to_copy', { size: formatDiskSize(selectedBytes(buckets, selection)) })}</span>
            </div>
            {buckets.map((b) => {
              const empty = b.entryCount <= 0;
              const count = b.key === 'saves' ? t('launcher_import.worlds', { count: b.entryCount }) : t('launcher_import.files', { count: b.entryCount });
              return (
                <label key={b.key} className="row gap" title={b.key === 'saves' ? t('launcher_import.worlds_hint') : undefined}>
                  <input
                    type="checkbox"
                    disabled={empty}
                    checked={!!selection[b.key]}
                    onChange={(e) => setSelection((s) => ({ ...s, [b.key]: e.target.checked }))}
                  />
                  <span className="grow">{BUCKET_LABELS[b.key] ? t(BUCKET_LABELS[b.key]) : b.key}</span>
                  <span className="dim small">{empty ? t('launcher_import.nothing_to_copy') : `${count} · ${formatDiskSize(b.bytes)}`}</span>
                </label>
              );
            })}
          </div>
          {(preview.alreadyImportedAt || (preview.warnings ?? []).length > 0) && (
            <ul className="small launcher-import-notes" data-testid="instance-notes">
              {preview.alreadyImportedAt && <li>{t('launcher_import.already_imported', { time: playedAgo(preview.alreadyImportedAt, now) })}</li>}
              {(preview.warnings ?? []).map((w, n) => (
                <li key={n}>{warningText(w)}</li>
              ))}
            </ul>
          )}
          <SafetyNotes preview={preview} />
        </div>
      )}
    </ModalFrame>
  );
}
