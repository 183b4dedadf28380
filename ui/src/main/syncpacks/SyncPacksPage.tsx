import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useLocation, useNavigate } from 'react-router';
import { ArrowLeft, ChevronDown, ChevronRight, File, Folder, FolderOpen, Package, Plus, Settings2 } from 'lucide-react';
import { errorText, invoke, listen, openFileDialogMany, openUrl } from '../../shared/bridge';
import { log } from '../../shared/log';
import { toast } from '../../shared/toast';
import { ask, hideModal, QuestionDialog, showModal } from '../../shared/modals';
import { MoreMenu } from '../../shared/MoreMenu';
import { t as translate } from '../../i18n';
import { Toggle } from '../settings/controls';
import { FEEDBACK_URL } from '../pages/startPageLogic';
import { useProfileStore } from '../stores/profiles';
import { useDropTargetStore } from '../events/dropTarget';
import { FILE_DROP_EVENTS } from '../events/dropRouter';
import { IconPicker, type IconChoice } from '../profiles/IconPicker';
import { blockUrl } from '../profiles/blocks';
import { EmptyState } from '../../shared/EmptyState';
import { PackIcon } from './PackIcon';
import { openAddContentDrawer, AddContentDrawerHost } from '../content/AddContentDrawer';
import type { Profile } from '../stores/types';
import { useSelection } from '../profile/tabParts';
import { AdoptDialog, ChoiceDialog } from './dialogs';
import { SeedDialog } from './SeedDialog';
import { PackMods } from './PackMods';
import {
  ACCOUNT_PACK_ID,
  addErrorText,
  adoptEntries,
  createBusyMarker,
  folderLeftReason,
  KINDS,
  lastPart,
  liveKeys,
  missingPresets,
  nextPackIds,
  packDescription,
  packInEffect,
  packLabel,
  parseSelectionKey,
  selectionKey,
  withoutVerbatim,
  type DeletedPack,
  type ModMatrix,
  type Preset,
  type PreviewEntry,
  type SyncConflict,
  type SyncPack,
} from './logic';

interface NavState {
  fromProfileId?: string;
  expandPackId?: string;
}

interface DroppedAnswer {
  target?: { path: string } | null;
  identified_mods?: string[];
  local_jars?: string[];
}

/** Adds picked or dropped paths to a pack one by one, each with its own outcome. */
export async function addDroppedPaths(packId: string, paths: string[]): Promise<void> {
  for (const path of paths) {
    try {
      const a = await invoke<DroppedAnswer>('add_dropped_sync_target', { packId, sourcePath: path });
      if (a?.target) toast.success(translate('sync.target_added', { path: a.target.path }));
      const mods = a?.identified_mods ?? [];
      if (mods.length) toast.success(translate('sync.mods_recognized', { count: mods.length, names: mods.join(', ') }));
      const jars = a?.local_jars ?? [];
      if (jars.length) toast.success(translate('sync.jars_added', { count: jars.length }));
    } catch (e) {
      toast.error(translate('sync.add_failed', { name: lastPart(path), error: addErrorText(errorText(e)) }));
    }
  }
}

export function SyncPacksPage() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const state = (useLocation().state ?? {}) as NavState;
  const profiles = useProfileStore((s) => s.profiles);
  const selectedProfile = useProfileStore((s) => s.selectedProfile);
  const acting = state.fromProfileId ? (profiles.find((p) => p.id === state.fromProfileId) ?? null) : null;
  const browsing: Profile | null = acting ?? selectedProfile ?? profiles[0] ?? null;

  const [packs, setPacks] = useState<SyncPack[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [conflicts, setConflicts] = useState<SyncConflict[]>([]);
  const [open, setOpen] = useState<string | null>(state.expandPackId ?? null);
  const [jars, setJars] = useState<Record<string, string[]>>({});
  const [matrix, setMatrix] = useState<Record<string, ModMatrix[]>>({});
  const { selected, setSelected, toggle: toggleSelected, keepOnly } = useSelection();
  const [pendingSwitch, setPendingSwitch] = useState<Record<string, boolean>>({});
  const [creating, setCreating] = useState<string | null>(null);
  const [dragging, setDragging] = useState(false);
  const [busyShown, setBusyShown] = useState(false);
  const busy = useRef(false);
  const marker = useMemo(() => createBusyMarker(setBusyShown), []);
  useEffect(() => () => marker.dispose(), [marker]);

  const openRef = useRef(open);
  openRef.current = open;
  const profileId = acting?.id ?? null;

  const loadCard = useCallback(async (packId: string) => {
    const [j, m] = await Promise.all([
      invoke<string[]>('get_sync_pack_local_jars', { packId }).catch(() => []),
      invoke<ModMatrix[]>('get_sync_pack_mod_matrix', { packId }).catch(() => []),
    ]);
    setJars((s) => ({ ...s, [packId]: Array.isArray(j) ? j : [] }));
    setMatrix((s) => ({ ...s, [packId]: Array.isArray(m) ? m : [] }));
  }, []);

  /** The packs and the acting profile's conflicts, and the opened card's mods unless `withCard` is false. */
  const reload = useCallback(async (withCard = true) => {
    const [list, found] = await Promise.all([
      invoke<SyncPack[]>('get_sync_packs').then(
        (p) => ({ ok: true as const, packs: Array.isArray(p) ? p : [] }),
        (e) => ({ ok: false as const, error: errorText(e) }),
      ),
      profileId ? invoke<SyncConflict[]>('get_profile_sync_conflicts', { profileId }).catch(() => []) : Promise.resolve([]),
    ]);
    if (list.ok) {
      setPacks(list.packs);
      setLoadError(null);
    } else {
      log.error(`[SyncPacks] Could not load the sync packs: ${list.error}`);
      setLoadError(list.error);
    }
    setConflicts(Array.isArray(found) ? found : []);
    setLoaded(true);
    if (withCard && openRef.current) await loadCard(openRef.current);
  }, [profileId, loadCard]);

  // The card opened on arrival loads through the effect that follows the opened card, not here too.
  useEffect(() => {
    void reload(false);
  }, [reload]);
  useEffect(() => {
    if (useProfileStore.getState().profiles.length === 0) void useProfileStore.getState().fetchProfiles();
  }, []);
  useEffect(() => {
    if (open) void loadCard(open);
  }, [open, loadCard]);
  const live = useMemo(() => liveKeys(packs, jars), [packs, jars]);
  // Entries gone after a reload leave the selection.
  useEffect(() => keepOnly((k) => live.has(k)), [live, keepOnly]);

  /** One action at a time: a second one while another runs is ignored. */
  const run = useCallback(
    async (work: () => Promise<void>): Promise<void> => {
      if (busy.current) return;
      busy.current = true;
      marker.start();
      try {
        await work();
      } finally {
        busy.current = false;
        marker.end();
      }
    },
    [marker],
  );

  /** A change of the packs: its outcome toast, then everything reloads. */
  const change = useCallback(
    async (work: () => Promise<unknown>, failure: (error: string) => string, success?: string): Promise<boolean> => {
      let ok = false;
      await run(async () => {
        try {
          await work();
          ok = true;
          if (success) toast.success(success);
        } catch (e) {
          toast.error(failure(errorText(e)));
        }
        await reload();
      });
      return ok;
    },
    [run, reload],
  );

  const addPaths = useCallback(
    (packId: string, paths: string[]) =>
      run(async () => {
        await addDroppedPaths(packId, paths);
        await reload();
      }),
    [run, reload],
  );

  // While this page is open it takes the window's file drops; the seed dialog takes them while it shows.
  const seedDrop = useRef<((paths: string[]) => void) | null>(null);
  useEffect(() => {
    const drops = useDropTargetStore.getState();
    drops.setContext({ syncPacksDropActive: true });
    const paths = (p: unknown) => ((p as { paths?: string[] })?.paths ?? []).filter((x) => typeof x === 'string');
    const offs: (() => void)[] = [];
    let gone = false;
    void Promise.all([
      listen(FILE_DROP_EVENTS.enter, () => setDragging(true)),
      listen(FILE_DROP_EVENTS.leave, () => setDragging(false)),
      listen(FILE_DROP_EVENTS.drop, (e) => {
        setDragging(false);
        const list = paths(e.payload);
        if (list.length === 0) return;
        if (seedDrop.current) return seedDrop.current(list);
        if (busy.current) return;
        const packId = openRef.current;
        if (!packId) {
          toast.info(translate('sync.open_pack_first'));
          return;
        }
        void addPaths(packId, list);
      }),
    ]).then((list) => {
      if (gone) list.forEach((off) => off());
      else offs.push(...list);
    });
    return () => {
      gone = true;
      offs.forEach((off) => off());
      useDropTargetStore.getState().setContext({ syncPacksDropActive: false });
    };
  }, [addPaths]);

  const create = async () => {
    const name = (creating ?? '').trim();
    if (!name) return;
    await run(async () => {
      try {
        const pack = await invoke<SyncPack>('create_sync_pack', { params: { name } });
        setCreating(null);
        if (pack?.id) setOpen(pack.id);
      } catch (e) {
        toast.error(t('sync.create_failed', { error: errorText(e) }));
      }
      await reload();
    });
  };

  const subscribe = async (pack: SyncPack, on: boolean) => {
    if (!acting) return;
    const ids = nextPackIds(acting.sync_pack_ids ?? [], pack.id, on);
    const apply = async (detachMode: 'keep_copy' | 'drop', syncAfter: boolean) => {
      try {
        await invoke('set_profile_sync_packs', { params: { profile_id: acting.id, pack_ids: ids, detach_mode: detachMode } });
        if (on && pack.targets.length > 0) {
          await invoke('sync_profile_now', { profileId: acting.id });
          toast.success(t('sync.applied'));
        }
        await useProfileStore.getState().fetchProfiles();
        await reload();
        if (syncAfter)
          void invoke('sync_profile_now', { profileId: acting.id })
            .catch((e) => log.warn('Background sync failed:', e))
            .finally(() => void reload());
      } catch (e) {
        toast.error(t('sync.subscription_failed', { error: errorText(e) }));
        await reload();
      }
    };
    await run(async () => {
      setPendingSwitch((s) => ({ ...s, [pack.id]: on }));
      try {
        const onlyMods = on && pack.targets.length === 0 && pack.mods.length > 0;
        if (pack.targets.length === 0) return await apply('keep_copy', onlyMods);
        let preview: PreviewEntry[];
        try {
          const a = await invoke<PreviewEntry[]>('preview_profile_sync', { profileId: acting.id, packIds: [pack.id] });
          preview = Array.isArray(a) ? a : [];
        } catch (e) {
          toast.error(t('sync.preview_failed', { error: errorText(e) }));
          return;
        }
        if (on) {
          const entries = adoptEntries(preview);
          if (entries.length > 0) {
            const ok = await ask<boolean>('sync-adopt', (answer) => <AdoptDialog profile={acting.name} pack={packLabel(pack.id, pack.name)} entries={entries} answer={answer} />);
            if (!ok) return;
          }
          return await apply('keep_copy', false);
        }
        if (!preview.some((e) => e.action === 'relink')) return await apply('keep_copy', false);
        const mode = await ask<string | null>('sync-detach', (answer) => (
          <ChoiceDialog
            title={t('sync.detach.title', { pack: packLabel(pack.id, pack.name) })}
            subtitle={t('sync.detach.subtitle')}
            choices={[
              { value: 'keep_copy', label: t('sync.detach.keep'), text: t('sync.detach.keep_text'), button: t('sync.detach.keep_button') },
              { value: 'drop', label: t('sync.detach.drop'), text: t('sync.detach.drop_text'), button: t('sync.detach.drop_button') },
            ]}
            answer={answer}
          />
        ));
        if (mode) await apply(mode as 'keep_copy' | 'drop', false);
      } finally {
        setPendingSwitch((s) => {
          const n = { ...s };
          delete n[pack.id];
          return n;
        });
      }
    });
  };

  const removeTarget = async (pack: SyncPack, target: { id: string; path: string }) => {
    const users = await invoke<number>('count_sync_pack_target_users', { packId: pack.id, targetPath: target.path }).then(
      (n) => (typeof n === 'number' ? n : 0),
      () => 0,
    );
    let mode: string | null;
    if (users > 0)
      mode = await ask<string | null>('sync-remove-target', (answer) => (
        <ChoiceDialog
          title={t('sync.remove_target.title', { path: target.path })}
          subtitle={t('sync.remove_target.users', { count: users })}
          choices={[
            { value: 'keep_copy', label: t('sync.remove_target.keep'), text: t('sync.remove_target.keep_text'), button: t('sync.remove_target.keep_button') },
            { value: 'drop', label: t('sync.remove_target.drop'), text: t('sync.remove_target.drop_text'), button: t('sync.remove_target.drop_button') },
          ]}
          answer={answer}
        />
      ));
    else {
      const ok = await ask<boolean>('sync-remove-target', (answer) => (
        <QuestionDialog title={t('sync.remove_target.simple_title')} text={t('sync.remove_target.simple_text', { path: target.path })} confirm={t('sync.remove')} answer={answer} />
      ));
      mode = ok ? 'keep_copy' : null;
    }
    if (!mode) return;
    await run(async () => {
      try {
        const n = await invoke<number>('remove_sync_pack_target', { packId: pack.id, targetId: target.id, detachMode: mode });
        const count = typeof n === 'number' ? n : 0;
        if (count === 0) toast.success(t('sync.target_removed', { path: target.path }));
        else if (mode === 'drop') toast.success(t('sync.target_removed_dropped', { path: target.path, count }));
        else toast.success(t('sync.target_removed_kept', { path: target.path, count }));
      } catch (e) {
        toast.error(t('sync.target_remove_failed', { error: errorText(e) }));
      }
      await reload();
    });
  };

  const addPreset = (pack: SyncPack, preset: Preset) => {
    const id = 'sync-seed';
    const close = () => {
      seedDrop.current = null;
      hideModal(id);
    };
    const add = async (source: { external_path?: string; seed_from?: string }) => {
      let ok = false;
      await run(async () => {
        try {
          await invoke('add_sync_pack_target', {
            params: { pack_id: pack.id, path: preset.path, kind: KINDS[preset.kind], external_path: source.external_path ?? null, seed_from: source.seed_from ?? null },
          });
          toast.success(t('sync.target_added', { path: preset.path }));
          ok = true;
        } catch (e) {
          toast.error(t('sync.add_failed', { name: preset.path, error: addErrorText(errorText(e)) }));
        }
        await reload();
      });
      if (ok) close();
    };
    showModal(
      id,
      <SeedDialog preset={preset} actingProfileId={profileId} onAdd={(s) => void add(s)} onClose={close} takeDrops={(fn) => (seedDrop.current = fn)} />,
    );
  };

  const pickPaths = async (pack: SyncPack, directory: boolean) => {
    let paths: string[];
    try {
      paths = await openFileDialogMany({ directory });
    } catch (e) {
      log.error('File dialog failed:', e);
      return;
    }
    if (paths.length) await addPaths(pack.id, paths);
  };

  const selectedEntries = [...selected].map(parseSelectionKey);
  const selectedMods = selectedEntries.filter((e) => e.kind === 'mod');
  const totalEntries = live.size;
  const batchEnable = (enabled: boolean) =>
    change(
      () => invoke('set_sync_pack_mods_enabled', { entries: selectedMods.map((e) => ({ packId: e.packId, kind: 'mod', id: e.id })), enabled }),
      (error) => error,
    );
  const batchRemove = async () => {
    const ok = await ask<boolean>('sync-remove-selection', (answer) => (
      <QuestionDialog title={t('sync.selection.remove_title')} text={t('sync.selection.remove_text', { count: selected.size })} confirm={t('sync.remove')} answer={answer} />
    ));
    if (!ok) return;
    const entries = selectedEntries.map((e) => {
      const pack = packs.find((p) => p.id === e.packId);
      const id = e.kind === 'target' ? (pack?.targets.find((x) => x.path === e.id)?.id ?? e.id) : e.id;
      return { packId: e.packId, kind: e.kind, id };
    });
    const done = await change(() => invoke('remove_sync_pack_entries', { entries }), (error) => error);
    if (done) setSelected(new Set());
  };

  return (
    <div className="page sync-packs-page" data-testid="sync-packs-page">
      <div className="row gap sync-head">
        <button className="btn btn-ghost btn-sm" onClick={() => navigate(-1)}>
          <ArrowLeft size={14} /> {t('sync.back')}
        </button>
        <div className="grow">
          <h1 className="row gap">
            {t('sync.title')} <span className="pill">{t('sync.beta')}</span>
            {busyShown && <span className="spinner" data-testid="sync-busy" aria-label={t('common.loading')} />}
          </h1>
          <div className="dim small">
            {t('sync.explanation')}{' '}
            <button className="link-btn small" onClick={() => void openUrl(FEEDBACK_URL).catch(() => undefined)}>
              {t('sync.feedback')}
            </button>
          </div>
        </div>
        {/* While the name row is open, its own button creates the pack. */}
        {creating === null && (
          <button className="btn btn-accent" onClick={() => setCreating('')}>
            <Plus size={14} /> {t('sync.create')}
          </button>
        )}
      </div>

      {creating !== null && (
        <div className="row gap sync-create">
          <input
            autoFocus
            className="grow"
            placeholder={t('sync.create_placeholder')}
            value={creating}
            onChange={(e) => setCreating(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') void create();
              if (e.key === 'Escape') setCreating(null);
            }}
          />
          <button className="btn btn-ghost" onClick={() => setCreating(null)}>
            {t('common.cancel')}
          </button>
          <button className="btn btn-accent" disabled={!creating.trim()} onClick={() => void create()}>
            {t('sync.create')}
          </button>
        </div>
      )}

      {acting && conflicts.length > 0 && (
        <div className="sync-conflicts warn-box">
          <strong>{t('sync.conflicts_title')}</strong>
          {conflicts.map((c) => (
            <div key={`${c.path}|${c.loser_pack_id}`} className="small">
              {t('sync.conflict_line', { path: c.path, winner: packLabel(c.winner_pack_id, c.winner_pack_name), loser: packLabel(c.loser_pack_id, c.loser_pack_name) })}
            </div>
          ))}
        </div>
      )}

      {loadError && <div className="err-text">{t('sync.load_failed', { error: loadError })}</div>}
      {dragging && <div className="sync-drop-hint">{t('sync.drop_to_sync')}</div>}

      {loaded && !loadError && packs.length === 0 && creating === null && <EmptyState title={t('sync.empty_title')} hint={t('sync.empty_hint')} />}
      <div className="col gap sync-cards">
        {loaded &&
          packs.map((pack) => (
            <PackCard
              key={pack.id}
              pack={pack}
              open={open === pack.id}
              onOpen={() => setOpen(open === pack.id ? null : pack.id)}
              acting={acting}
              browsing={browsing}
              switchOn={pendingSwitch[pack.id] ?? packInEffect(pack, acting?.sync_pack_ids ?? [])}
              onSwitch={(on) => void subscribe(pack, on)}
              jars={jars[pack.id] ?? []}
              matrix={matrix[pack.id] ?? []}
              selected={selected}
              toggleSelected={toggleSelected}
              change={change}
              onRemoveTarget={(x) => void removeTarget(pack, x)}
              onPreset={(p) => addPreset(pack, p)}
              onPick={(dir) => void pickPaths(pack, dir)}
              onDeleted={() => setOpen((o) => (o === pack.id ? null : o))}
              reload={() => void reload()}
            />
          ))}
      </div>

      {selected.size > 0 && (
        <div className="batch-bar row gap" data-testid="sync-batch-bar">
          <span className="grow">
            {selected.size} / {totalEntries}
          </span>
          <button className="btn btn-ghost btn-sm" onClick={() => setSelected(new Set(live))}>
            {t('content.all')}
          </button>
          {selectedMods.length > 0 && (
            <>
              <button className="btn btn-ghost btn-sm" onClick={() => void batchEnable(true)}>
                {t('content.enable')}
              </button>
              <button className="btn btn-ghost btn-sm" onClick={() => void batchEnable(false)}>
                {t('content.disable')}
              </button>
            </>
          )}
          <button className="btn btn-ghost btn-sm" onClick={() => void batchRemove()}>
            {t('sync.remove')}
          </button>
          <button className="btn btn-ghost btn-sm" onClick={() => setSelected(new Set())}>
            {t('content.clear_selection')}
          </button>
        </div>
      )}
      <AddContentDrawerHost />
    </div>
  );
}

interface CardProps {
  pack: SyncPack;
  open: boolean;
  onOpen(): void;
  acting: Profile | null;
  browsing: Profile | null;
  switchOn: boolean;
  onSwitch(on: boolean): void;
  jars: string[];
  matrix: ModMatrix[];
  selected: Set<string>;
  toggleSelected(key: string): void;
  change(work: () => Promise<unknown>, failure: (error: string) => string, success?: string): Promise<boolean>;
  onRemoveTarget(target: { id: string; path: string }): void;
  onPreset(p: Preset): void;
  onPick(directory: boolean): void;
  onDeleted(): void;
  reload(): void;
}

function PackCard(p: CardProps) {
  const { t } = useTranslation();
  const { pack } = p;
  const label = packLabel(pack.id, pack.name);
  const description = packDescription(pack);
  // The account pack runs for every profile: its switch only shows that, and the launcher keeps
  // its name and its three targets, so neither renaming nor removing is offered.
  const always = pack.id === ACCOUNT_PACK_ID;
  const [renaming, setRenaming] = useState<string | null>(null);
  const [renameError, setRenameError] = useState(false);

  const summary =
    pack.targets.length + pack.mods.length + p.jars.length === 0
      ? t('sync.no_targets')
      : [
          pack.targets.length ? t('sync.summary_targets', { count: pack.targets.length }) : null,
          pack.mods.length ? t('sync.summary_mods', { count: pack.mods.length }) : null,
          p.jars.length ? t('sync.summary_jars', { count: p.jars.length }) : null,
        ]
          .filter(Boolean)
          .join('  ·  ');

  const saveRename = async () => {
    if (renaming === null) return;
    const name = renaming.trim();
    if (!name) {
      setRenameError(true);
      return;
    }
    setRenaming(null);
    setRenameError(false);
    if (name === pack.name || name === label) return;
    await p.change(
      () => invoke('update_sync_pack', { params: { pack_id: pack.id, name } }),
      (error) => t('sync.rename_failed', { error }),
    );
  };

  const pickIcon = () => {
    const id = 'sync-icon-picker';
    const close = () => hideModal(id);
    const choose = async (c: IconChoice | null) => {
      close();
      await p.change(
        async () => {
          if (!c) return invoke('update_sync_pack', { params: { pack_id: pack.id, clear_icon: true } });
          // A block is stored under its name's address, which only names it (the page draws the
          // UI's own picture for it); a file is copied into the pack's folder first.
          const icon = c.block
            ? blockUrl(c.block)
            : (c.url ?? (await invoke<string>('import_sync_pack_icon', { params: { packId: pack.id, path: c.path } })));
          return invoke('update_sync_pack', { params: { pack_id: pack.id, icon } });
        },
        (error) => t('sync.icon_failed', { error }),
      );
    };
    showModal(id, <IconPicker purpose="syncPack" onPick={(c) => void choose(c)} onClose={close} />);
  };

  const remove = async () => {
    const ok = await ask<boolean>('sync-delete-pack', (answer) => (
      <QuestionDialog title={t('sync.delete_title')} text={t('sync.delete_text', { name: label })} confirm={t('sync.delete')} answer={answer} />
    ));
    if (!ok) return;
    // A folder this launcher cannot tell is its own alone (another launcher folder's, or one linked
    // into from folders that are not its profiles) stays where it is, with the reason.
    const answer: { left?: DeletedPack | null } = {};
    const done = await p.change(
      async () => {
        answer.left = await invoke<DeletedPack | null>('delete_sync_pack', { params: { pack_id: pack.id, detach_mode: 'keep_copy' } });
      },
      (error) => t('sync.delete_failed', { error }),
      t('sync.deleted', { name: label }),
    );
    if (!done) return;
    if (answer.left?.folder_left) toast.warning(t('sync.folder_left', { path: answer.left.folder_left }), { description: folderLeftReason(answer.left) });
    p.onDeleted();
  };

  const openFolder = (targetPath: string | null) =>
    invoke('open_sync_pack_folder', { packId: pack.id, targetPath }).catch((e) => toast.error(t('sync.open_folder_failed', { error: errorText(e) })));

  return (
    <div className={`card sync-card${p.open ? ' open' : ''}`} data-testid={`sync-pack-${pack.id}`}>
      <div className="row gap sync-card-head">
        <button className="icon-btn sync-icon" aria-label={t('sync.change_icon')} onClick={pickIcon}>
          <PackIcon icon={pack.icon} packId={pack.id} size={32} />
        </button>
        <button className="link-btn grow text-left" onClick={p.onOpen} aria-expanded={p.open}>
          {p.open ? <ChevronDown size={14} className="sync-chevron" /> : <ChevronRight size={14} className="sync-chevron" />}
          {renaming === null && <strong className="sync-name">{label}</strong>}
          {description && <span className="dim small block sync-description">{description}</span>}
          <span className="dim small block sync-summary">{summary}</span>
        </button>
        {renaming !== null && (
          <span className="col">
            <input
              autoFocus
              aria-label={t('sync.rename')}
              value={renaming}
              onChange={(e) => setRenaming(e.target.value)}
              onBlur={() => void saveRename()}
              onKeyDown={(e) => {
                if (e.key === 'Enter') void saveRename();
                if (e.key === 'Escape') {
                  setRenaming(null);
                  setRenameError(false);
                }
              }}
            />
            {renameError && <span className="err-text small">{t('sync.enter_name')}</span>}
          </span>
        )}
        {p.acting && (
          <span title={always ? t('sync.account_pack.always') : t('sync.active_for', { profile: p.acting.name })}>
            <Toggle checked={p.switchOn} disabled={always} label={t('sync.active_for', { profile: p.acting.name })} onChange={p.onSwitch} />
          </span>
        )}
        <MoreMenu>
          {(close) => (
            <>
              {!always && (
                <button role="menuitem" className="menu-item" onClick={() => (close(), setRenaming(label))}>
                  {t('sync.rename')}
                </button>
              )}
              <button role="menuitem" className="menu-item" onClick={() => (close(), void openFolder(null))}>
                {t('sync.open_folder')}
              </button>
              {!always && (
                <button role="menuitem" className="menu-item danger" onClick={() => (close(), void remove())}>
                  {t('sync.delete')}
                </button>
              )}
            </>
          )}
        </MoreMenu>
      </div>
      {p.open && (
        <div className="sync-card-body col gap">
          {pack.targets.map((x) => {
            const key = selectionKey(pack.id, 'target', x.path);
            return (
              <div key={x.id} className="row gap sync-row" data-testid={`sync-target-${x.path}`}>
                {always ? <span className="check-space" /> : <input type="checkbox" aria-label={t('sync.select')} checked={p.selected.has(key)} onChange={() => p.toggleSelected(key)} />}
                {x.kind.type === 'dir_link' ? <Folder size={14} /> : x.kind.type === 'mods' ? <Package size={14} /> : x.kind.type === 'file_merge' ? <Settings2 size={14} /> : <File size={14} />}
                <span className="grow">
                  <span className="block">{x.path}</span>
                  {x.external_path && <span className="dim small block">{withoutVerbatim(x.external_path)}</span>}
                </span>
                <button className="icon-btn" aria-label={t('sync.open_folder')} title={t('sync.open_folder')} onClick={() => void openFolder(x.path)}>
                  <FolderOpen size={14} />
                </button>
                {!always && (
                  <button className="btn btn-ghost btn-sm" onClick={() => p.onRemoveTarget(x)}>
                    {t('sync.remove')}
                  </button>
                )}
              </div>
            );
          })}
          <PackMods
            pack={pack}
            matrix={p.matrix}
            jars={p.jars}
            selected={p.selected}
            toggleSelected={p.toggleSelected}
            keyOf={(kind, id) => selectionKey(pack.id, kind, id)}
            change={p.change}
          />
          <div className="sync-add col gap">
            <div className="dim small">{t('sync.drag_here')}</div>
            <div className="row gap wrap">
              {missingPresets(pack).map((preset) => (
                <button key={preset.path} className="pill-btn" title={t(preset.hintKey)} onClick={() => p.onPreset(preset)}>
                  + {preset.path}
                </button>
              ))}
            </div>
            <div className="row gap">
              <button className="btn btn-ghost btn-sm" onClick={() => p.onPick(true)}>
                + {t('sync.folder')}
              </button>
              <button className="btn btn-ghost btn-sm" onClick={() => p.onPick(false)}>
                + {t('sync.file')}
              </button>
              <span title={p.browsing ? undefined : t('sync.mods_needs_profile')}>
                <button
                  className="btn btn-ghost btn-sm"
                  disabled={!p.browsing}
                  onClick={() => p.browsing && openAddContentDrawer({ profile: p.browsing, type: 'Mod', syncPack: { packId: pack.id, packName: label, mods: pack.mods }, onClose: p.reload })}
                >
                  + {t('sync.mods_button')}
                </button>
              </span>
            </div>
          </div>
        </div>
      )}
    </div>
  );
}
