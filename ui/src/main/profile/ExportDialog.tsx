import { useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ChevronDown, ChevronRight, File, Folder, Share2 } from 'lucide-react';
import { errorText, invoke, listen, type UnlistenFn } from '../../shared/bridge';
import { DialogButtons, hideModal, ModalFrame, showModal } from '../../shared/modals';
import { toast } from '../../shared/toast';
import { log } from '../../shared/log';
import { t as translate } from '../../i18n';
import { Toggle } from '../settings/controls';
import { useProfileStore, type ExportProfileParams } from '../stores/profiles';
import type { EventPayload, Profile } from '../stores/types';
import { indexTree, preselect, selectAll, selectedPaths, toggle, visibleRows, type FileTreeNode, type IndexedTree, type Selection } from './exportTree';

export type ExportFormat = 'mrpack' | 'curseforge';

export const EXPORT_FORMATS: { id: ExportFormat; labelKey: string; extension: string; icon: string }[] = [
  { id: 'mrpack', labelKey: 'export.format_mrpack', extension: 'mrpack', icon: '/icons/modrinth.svg' },
  { id: 'curseforge', labelKey: 'export.format_curseforge', extension: 'zip', icon: '/icons/curseforge.svg' },
];

/** The archive name shown under the name field: the trimmed name (else the profile's) and extension. */
export function savedAsName(typed: string, profileName: string, format: ExportFormat): string {
  const ext = EXPORT_FORMATS.find((f) => f.id === format)?.extension ?? format;
  return `${typed.trim() || profileName}.${ext}`;
}

/**
 * The core refuses an export whose pack would lack a mod (its jar neither on disk nor to be
 * downloaded) with "No pack was written: the jars of these mods are not on disk and could not be
 * downloaded: <the mods' names>". That refusal in the UI's language with the names as the core
 * gives them; any other failure as the core says it.
 */
const LACKING_MODS = /^(?:Other error: )?No pack was written: the jars of these mods are not on disk and could not be downloaded: ([\s\S]+)$/;

export function exportErrorText(message: string): string {
  const m = LACKING_MODS.exec(message);
  return m ? translate('export.lacking_mods', { mods: m[1] }) : message;
}

export const openExportDialog = (profile: Profile) => showModal(`export-profile-${profile.id}`, <ExportDialog profile={profile} />);

type TreeState = { kind: 'loading' } | { kind: 'error'; error: string } | { kind: 'ready'; tree: IndexedTree | null };

export function ExportDialog({ profile }: { profile: Profile }) {
  const { t } = useTranslation();
  const modalId = `export-profile-${profile.id}`;
  const close = () => hideModal(modalId);
  const [name, setName] = useState(profile.name);
  const [format, setFormat] = useState<ExportFormat>('mrpack');
  const [openFolder, setOpenFolder] = useState(true);
  const [tree, setTree] = useState<TreeState>({ kind: 'loading' });
  const [selected, setSelected] = useState<Selection>(new Uint8Array(0));
  const [open, setOpen] = useState<Set<number>>(new Set());
  const [exporting, setExporting] = useState(false);
  const [progress, setProgress] = useState<{ text: string; percent: number } | null>(null);

  useEffect(() => {
    if (!profile.id) return;
    let gone = false;
    invoke<FileTreeNode>('get_profile_directory_structure', { profileId: profile.id }).then(
      (root) => {
        if (gone) return;
        const indexed = root && typeof root === 'object' ? indexTree(root) : null;
        setTree({ kind: 'ready', tree: indexed });
        setSelected(indexed ? preselect(indexed) : new Uint8Array(0));
      },
      (e) => {
        if (gone) return;
        const error = errorText(e);
        log.error('Failed to load file structure:', error);
        setTree({ kind: 'error', error });
        toast.error(t('export.tree_failed', { error }));
      },
    );
    return () => {
      gone = true;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- loaded once per opened dialog
  }, [profile.id]);

  const indexed = tree.kind === 'ready' ? tree.tree : null;
  const rows = useMemo(() => (indexed ? visibleRows(indexed, open) : []), [indexed, open]);

  const run = async () => {
    if (!name.trim()) return;
    if (exporting || tree.kind === 'loading') return;
    setExporting(true);
    const toastId = `export-${profile.id}`;
    toast.loading(t('export.exporting_toast', { name: profile.name }), { id: toastId });
    setProgress({ text: t('export.starting'), percent: 0 });
    let stop: UnlistenFn | null = null;
    let percent = 0;
    try {
      stop = await listen<EventPayload>('state_event', (e) => {
        const p = e.payload;
        if (p?.event_type !== 'exporting_profile' || p.target_id !== profile.id) return;
        const message = p.message ?? '';
        if (typeof p.progress === 'number' && Number.isFinite(p.progress)) percent = Math.round(p.progress * 100);
        setProgress({ text: message, percent });
        toast.loading(t('export.progress_toast', { message, percent }), { id: toastId });
      });
      const params: ExportProfileParams = { profile_id: profile.id, file_name: name.trim(), open_folder: openFolder, format };
      const include = indexed ? selectedPaths(indexed, selected) : [];
      if (include.length > 0) params.include_files = include;
      const path = await useProfileStore.getState().exportProfile(params);
      toast.success(t('export.done', { path: String(path) }), { id: toastId });
      close();
    } catch (e) {
      toast.error(t('export.failed', { error: exportErrorText(errorText(e)) }), { id: toastId });
      setProgress(null);
    } finally {
      stop?.();
      setExporting(false);
    }
  };

  let treeView;
  if (!profile.id) treeView = <div className="err-text">{t('export.no_profile_id')}</div>;
  else if (tree.kind === 'loading') treeView = <div className="dim">{t('export.loading_tree')}</div>;
  else if (tree.kind === 'error') treeView = <div className="err-text">{t('export.tree_error', { error: tree.error })}</div>;
  else if (!indexed || rows.length === 0) treeView = <div className="dim">{t('export.no_tree')}</div>;
  else
    treeView = (
      <div className="export-tree" role="tree" data-testid="export-tree">
        {rows.map((i) => {
          const node = indexed.nodes[i];
          const depth = indexed.depth[i] - 1;
          const isOpen = open.has(i);
          return (
            <div key={node.path} className="export-tree-row row gap" role="treeitem" aria-expanded={node.is_dir ? isOpen : undefined} style={{ paddingLeft: depth * 18 }}>
              {node.is_dir ? (
                <button
                  type="button"
                  className="icon-btn tree-toggle"
                  aria-label={t(isOpen ? 'export.collapse' : 'export.expand', { name: node.name })}
                  onClick={() =>
                    setOpen((s) => {
                      const n = new Set(s);
                      if (isOpen) n.delete(i);
                      else n.add(i);
                      return n;
                    })
                  }
                >
                  {isOpen ? <ChevronDown size={13} /> : <ChevronRight size={13} />}
                </button>
              ) : (
                <span className="tree-toggle" />
              )}
              <label className="row gap grow">
                <input type="checkbox" aria-label={node.name} checked={selected[i] === 1} onChange={() => setSelected((s) => toggle(indexed, s, i))} />
                {node.is_dir ? <Folder size={13} /> : <File size={13} />}
                <span className="grow">{node.name}</span>
              </label>
            </div>
          );
        })}
      </div>
    );

  return (
    <ModalFrame
      title={t('export.title', { name: profile.name })}
      icon={<Share2 size={18} />}
      size="lg"
      onClose={close}
      footer={
        <DialogButtons
          onCancel={close}
          label={exporting ? t('export.exporting') : t('export.export')}
          disabled={exporting || tree.kind === 'loading' || !name.trim()}
          onConfirm={() => void run()}
        />
      }
    >
      <div className="export-dialog">
        <div className="row gap">
          <label className="field grow">
            <span>{t('export.filename')}</span>
            <input
              aria-label={t('export.filename')}
              placeholder={t('export.filename_placeholder')}
              value={name}
              onChange={(e) => setName(e.target.value)}
            />
          </label>
          <div className="field" role="radiogroup" aria-label={t('export.format')}>
            <span>{t('export.format')}</span>
            <div className="row gap">
              {EXPORT_FORMATS.map((f) => (
                <label key={f.id} className={`format-choice row gap${format === f.id ? ' on' : ''}`}>
                  <input type="radio" name={`export-format-${profile.id}`} value={f.id} checked={format === f.id} onChange={() => setFormat(f.id)} />
                  <img src={f.icon} alt="" width={16} height={16} />
                  {t(f.labelKey)}
                </label>
              ))}
            </div>
          </div>
        </div>
        {!name.trim() ? (
          <p className="err-text small">{t('export.name_required')}</p>
        ) : (
          <p className="dim small" data-testid="export-saved-as">
            {t('export.saved_as', { filename: savedAsName(name, profile.name, format) })}
          </p>
        )}
        <div className="row between">
          <span>{t('export.open_folder')}</span>
          <Toggle checked={openFolder} onChange={setOpenFolder} label={t('export.open_folder')} />
        </div>
        <div className="row between">
          <div>
            <div>{t('export.select_files')}</div>
            <div className="dim small">{t('export.select_files_text')}</div>
          </div>
          <div className="row gap">
            <button type="button" className="btn btn-sm" disabled={!indexed} onClick={() => indexed && setSelected(selectAll(indexed))}>
              {t('export.select_all')}
            </button>
            <button type="button" className="btn btn-sm" disabled={!indexed} onClick={() => indexed && setSelected(new Uint8Array(indexed.nodes.length))}>
              {t('export.deselect_all')}
            </button>
          </div>
        </div>
        {treeView}
        {progress && (
          <div className="export-progress" data-testid="export-progress">
            <div className="row between small">
              <span>{progress.text}</span>
              <span>{progress.percent}%</span>
            </div>
            <div className="progress-bar">
              <div className="progress-fill" style={{ width: `${progress.percent}%` }} />
            </div>
          </div>
        )}
      </div>
    </ModalFrame>
  );
}
