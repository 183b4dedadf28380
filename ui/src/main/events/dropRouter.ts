import { errorText, invoke, listen, type UnlistenFn } from '../../shared/bridge';
import { toast } from '../../shared/toast';
import { log } from '../../shared/log';
import { t } from '../../i18n';
import { useDropTargetStore, type DragKind, type DropContentType } from './dropTarget';
import { useProfileStore } from '../stores/profiles';
import { contentWord } from '../content/localContent';

// File drags reported by the window shell, each with {paths}.
export const FILE_DROP_EVENTS = { enter: 'drag-enter', drop: 'drag-drop', leave: 'drag-leave' } as const;

export const CONTENT_EXTENSIONS: Record<DropContentType, string[]> = {
  Mod: ['.jar', '.jar.disabled'],
  ResourcePack: ['.zip', '.zip.disabled'],
  ShaderPack: ['.zip', '.zip.disabled'],
  DataPack: ['.zip', '.zip.disabled'],
  TandelMod: [],
};
const ITEM_WORDS: Partial<Record<DropContentType, string>> = {
  Mod: 'dragdrop.item_mods',
  ResourcePack: 'dragdrop.item_resourcepacks',
  ShaderPack: 'dragdrop.item_shaderpacks',
  DataPack: 'dragdrop.item_datapacks',
};
const PACK_EXTENSIONS = ['.tandelpack', '.mrpack', '.zip'];
const WORLD_SKIP = ['.jar', '.zip', '.tandelpack', '.mrpack', '.disabled'];

export const lastSegment = (p: string) => p.split(/[\\/]/).filter(Boolean).pop() ?? '';

export interface DropContext {
  profileId: string | null;
  contentType: DropContentType | null;
  mainTab: string | null;
}

/** What a dragged path list would do here. */
export function classifyDrop(paths: string[], ctx: DropContext): DragKind {
  if (paths.length === 0) return 'unsupported';
  const names = paths.map((p) => lastSegment(p).toLowerCase());
  if (ctx.profileId && ctx.contentType) {
    const exts = CONTENT_EXTENSIONS[ctx.contentType];
    if (names.some((n) => exts.some((x) => n.endsWith(x)))) return 'content';
  }
  if (names.some((n) => PACK_EXTENSIONS.some((x) => n.endsWith(x)))) return 'modpack';
  if (ctx.profileId && ctx.mainTab === 'worlds' && !names.some((n) => /\.[a-z0-9]{1,8}$/.test(n))) return 'world';
  return 'unsupported';
}

export interface DropRouterDeps {
  /** Opens the pack import review for one file. */
  requestPackImport(path: string): void;
  now(): number;
}

/** Handles one dropped path list; the same list again within 1.5 s is ignored. */
export function createDropHandler(deps: DropRouterDeps) {
  let last: { key: string; at: number } | null = null;
  return async function onDrop(paths: string[]) {
    const store = useDropTargetStore.getState();
    store.setDragHover(null);
    if (store.syncPacksDropActive) return;
    if (paths.length === 0) return;
    const key = [...paths].sort().join('|');
    const now = deps.now();
    if (last && last.key === key && now - last.at < 1500) return;
    last = { key, at: now };

    const ctx: DropContext = {
      profileId: store.activeDropProfileId,
      contentType: store.activeDropContentType,
      mainTab: store.activeMainTab,
    };
    const kind = classifyDrop(paths, ctx);
    if (kind === 'modpack') {
      const pack = paths.find((p) => PACK_EXTENSIONS.some((x) => p.toLowerCase().endsWith(x)))!;
      if (useProfileStore.getState().isImporting(pack)) toast.error(t('dragdrop.already_importing'));
      else deps.requestPackImport(pack);
      return;
    }
    if (ctx.profileId && ctx.mainTab === 'worlds') {
      await importWorlds(ctx.profileId, paths);
      return;
    }
    if (ctx.profileId && ctx.contentType) {
      await importContent(ctx.profileId, ctx.contentType, paths);
      return;
    }
    toast.info(t('dragdrop.no_context'));
  };
}

async function importWorlds(profileId: string, paths: string[]) {
  const worlds = paths.filter((p) => !WORLD_SKIP.some((x) => p.toLowerCase().endsWith(x)));
  if (worlds.length === 0) {
    toast.error(t('dragdrop.world_hint'));
    return;
  }
  const id = toast.loading(t('dragdrop.importing_worlds', { count: worlds.length }));
  const results = await Promise.allSettled(
    worlds.map((p) =>
      invoke('import_world', {
        params: { profile_id: profileId, source_world_path: p, target_world_name: lastSegment(p) || 'Imported World' },
      }),
    ),
  );
  const ok = results.filter((r) => r.status === 'fulfilled').length;
  const failedCount = results.length - ok;
  if (ok > 0) {
    let text = t('dragdrop.worlds_imported', { count: ok });
    if (failedCount > 0) text += t('dragdrop.worlds_failed_suffix', { count: failedCount });
    toast.success(text, { id, duration: 4000 });
    useDropTargetStore.getState().triggerWorldsRefresh();
  } else {
    const first = results.find((r) => r.status === 'rejected') as PromiseRejectedResult | undefined;
    const msg = first ? errorText(first.reason) : '';
    toast.error(t('dragdrop.worlds_import_failed', { error: msg || t('dragdrop.worlds_import_failed_plain') }), { id });
  }
}

async function importContent(profileId: string, type: DropContentType, paths: string[]) {
  const exts = CONTENT_EXTENSIONS[type];
  const itemType = ITEM_WORDS[type] ? t(ITEM_WORDS[type]!) : '';
  const itemsOf = (count: number) => (ITEM_WORDS[type] ? t(ITEM_WORDS[type]!, { count }) : '');
  if (exts.length === 0) {
    toast.error(t('dragdrop.not_configured', { type: contentWord(type, true) }));
    return;
  }
  const files = paths.filter((p) => exts.some((x) => p.toLowerCase().endsWith(x)));
  if (files.length === 0) {
    toast.error(t('dragdrop.no_matching', { extensions: exts.join(', '), itemType }));
    return;
  }
  const id = toast.loading(t('dragdrop.importing_content', { count: files.length, itemType: itemsOf(files.length) }));
  try {
    await invoke('install_local_content_to_profile', {
      payload: { profile_id: profileId, file_paths: files, content_type: type },
    });
    toast.success(t('dragdrop.content_initiated', { count: files.length, itemType: itemsOf(files.length) }), { id });
    useDropTargetStore.getState().triggerRefresh(type);
  } catch (e) {
    toast.error(t('dragdrop.content_failed', { itemType, error: errorText(e) }), { id });
  }
}

/** Attaches the window's one drag-and-drop listener set. */
export async function attachDropRouter(deps: DropRouterDeps): Promise<UnlistenFn> {
  const onDrop = createDropHandler(deps);
  const paths = (payload: unknown) => ((payload as { paths?: string[] })?.paths ?? []).filter((p) => typeof p === 'string');
  try {
    const offs = await Promise.all([
      listen(FILE_DROP_EVENTS.enter, (e) => {
        const s = useDropTargetStore.getState();
        if (s.syncPacksDropActive) return;
        const list = paths(e.payload);
        s.setDragHover({
          kind: classifyDrop(list, { profileId: s.activeDropProfileId, contentType: s.activeDropContentType, mainTab: s.activeMainTab }),
          fileNames: list.map(lastSegment),
        });
      }),
      listen(FILE_DROP_EVENTS.leave, () => useDropTargetStore.getState().setDragHover(null)),
      listen(FILE_DROP_EVENTS.drop, (e) => void onDrop(paths(e.payload))),
    ]);
    return () => offs.forEach((off) => off());
  } catch (e) {
    log.error('Could not attach the drop listener:', e);
    toast.error(t('dragdrop.listener_failed'));
    return () => undefined;
  }
}
