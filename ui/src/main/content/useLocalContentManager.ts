import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { errorText, invoke } from '../../shared/bridge';
import { toast } from '../../shared/toast';
import { log } from '../../shared/log';
import { t } from '../../i18n';
import type { Profile } from '../stores/types';
import type { UnifiedVersion } from './installLogic';
import { warnMissingDependencies } from './installActions';
import {
  asListed,
  batchUpdateMessage,
  canUpdateAlone,
  checksPaused,
  contentWord,
  duplicateWarning,
  itemAfterToggle,
  itemAfterUpdate,
  itemName,
  togglePayload,
  uninstallPayload,
  updateCheckRequest,
  updateKey,
  usableUpdates,
  useContentCache,
  type LocalContentItem,
  type LocalContentType,
} from './localContent';

type CacheBehaviour = 'stale_while_revalidate' | 'must_revalidate';

/** Keeps a missing file name and the platform data a newer answer lacks. */
function mergeItems(fresh: LocalContentItem[], old: LocalContentItem[]): LocalContentItem[] {
  const byPath = new Map(old.map((i) => [i.path_str, i]));
  return fresh.map(asListed).map((i) => {
    const prev = byPath.get(i.path_str);
    const filename = i.filename || String(i.display_name ?? '');
    if (!prev) return { ...i, filename };
    return {
      ...i,
      filename,
      modrinth_info: i.modrinth_info ?? prev.modrinth_info,
      curseforge_info: i.curseforge_info ?? prev.curseforge_info,
      platform: i.platform ?? prev.platform,
    };
  });
}

/** The logic of one profile content list: loading, checks, updates, toggles and deletes. */
export function useLocalContentManager(profile: Profile, type: LocalContentType, onRefresh?: () => void) {
  const key = `${profile.id}:${type}`;
  const cached = useContentCache.getState().entries[key];
  const [items, setItems] = useState<LocalContentItem[]>(cached?.items ?? []);
  const [updates, setUpdates] = useState<Record<string, UnifiedVersion>>(cached?.contentUpdates ?? {});
  const [loading, setLoading] = useState(!cached);
  const [revalidating, setRevalidating] = useState(!!cached);
  const [error, setError] = useState<string | null>(null);
  const [checkError, setCheckError] = useState<string | null>(null);
  const [busy, setBusy] = useState<Record<string, 'updating' | 'switching'>>({});
  /** A running batch enable or disable: items done over items to change. */
  const [batch, setBatch] = useState<{ done: number; total: number } | null>(null);
  const seq = useRef(0);
  const checked = useRef(false);
  const lastBehaviour = useRef<CacheBehaviour>('stale_while_revalidate');
  const itemsRef = useRef(items);
  itemsRef.current = items;
  const updatesRef = useRef(updates);
  updatesRef.current = updates;
  const refreshRef = useRef(onRefresh);
  refreshRef.current = onRefresh;

  const store = useCallback(
    (next: LocalContentItem[], nextUpdates: Record<string, UnifiedVersion>) => useContentCache.getState().put(key, { items: next, contentUpdates: nextUpdates }),
    [key],
  );

  const checkUpdates = useCallback(
    async (list: LocalContentItem[]) => {
      const request = updateCheckRequest(list, type, profile);
      if ((request.hashes as string[]).length === 0) return;
      try {
        const a = await invoke<{ updates?: Record<string, UnifiedVersion> }>('check_mod_updates_unified_command', { request, cacheBehaviour: lastBehaviour.current });
        const next = usableUpdates(itemsRef.current, a?.updates ?? {});
        setUpdates(next);
        setCheckError(null);
        store(itemsRef.current, next);
      } catch (e) {
        setCheckError(t('content.check_failed_tooltip', { type: contentWord(type, true), error: errorText(e) }));
      }
    },
    [type, profile, store],
  );

  const load = useCallback(
    async (behaviour: CacheBehaviour) => {
      const mine = ++seq.current;
      lastBehaviour.current = behaviour;
      const entry = behaviour === 'stale_while_revalidate' ? useContentCache.getState().entries[key] : undefined;
      if (entry) {
        setItems(entry.items);
        setUpdates(entry.contentUpdates);
        setRevalidating(true);
        setLoading(false);
      } else setLoading(true);
      setError(null);
      try {
        const answer = await invoke<LocalContentItem[]>('get_local_content', {
          params: { profile_id: profile.id, content_type: type, calculate_hashes: true, fetch_modrinth_data: true, cache_behaviour: behaviour },
        });
        if (mine !== seq.current) return;
        const next = mergeItems(Array.isArray(answer) ? answer : [], itemsRef.current);
        const warning = duplicateWarning(type, next);
        if (warning) log.warn(warning);
        setItems(next);
        itemsRef.current = next;
        store(next, updatesRef.current);
        refreshRef.current?.();
        if (!checked.current && next.length > 0) {
          checked.current = true;
          void checkUpdates(next);
        }
      } catch (e) {
        if (mine === seq.current) setError(errorText(e));
      } finally {
        if (mine === seq.current) {
          setLoading(false);
          setRevalidating(false);
        }
      }
    },
    [key, profile.id, type, store, checkUpdates],
  );

  useEffect(() => {
    void load('stale_while_revalidate');
    // eslint-disable-next-line react-hooks/exhaustive-deps -- again when the curated pack changes
  }, [key, profile.selected_tandel_pack_id]);

  const fullRefresh = useCallback(() => {
    useContentCache.getState().drop(key);
    setUpdates({});
    return load('must_revalidate');
  }, [key, load]);

  const replaceItem = (old: LocalContentItem, next: LocalContentItem) =>
    setItems((list) => {
      const out = list.map((i) => (i.filename === old.filename ? next : i));
      store(out, updatesRef.current);
      return out;
    });

  const toggle = async (item: LocalContentItem) => {
    const enabled = item.is_disabled;
    const built = togglePayload(profile.id, type, item, enabled);
    if (!built.ok) {
      toast.error(built.error);
      return;
    }
    try {
      await invoke('toggle_content_from_profile', { payload: built.payload });
      replaceItem(item, itemAfterToggle(item, enabled));
      if (type !== 'TandelMod') refreshRef.current?.();
    } catch (e) {
      toast.error(t('content.toggle_item_failed', { name: itemName(item), error: errorText(e) }));
    }
  };

  const remove = async (item: LocalContentItem) => {
    const built = uninstallPayload(profile.id, type, item);
    if (!built.ok) {
      toast.error(built.error);
      return false;
    }
    try {
      await invoke('uninstall_content_from_profile', { payload: built.payload });
      setItems((list) => {
        const out = list.filter((i) => i.filename !== item.filename);
        store(out, updatesRef.current);
        return out;
      });
      toast.success(t('content.deleted_item', { name: itemName(item) }));
      return true;
    } catch (e) {
      toast.error(t('content.delete_item_failed', { name: itemName(item), error: errorText(e) }));
      return false;
    }
  };

  const removeMany = async (list: LocalContentItem[]) => {
    const errors: string[] = [];
    const payloads: Record<string, unknown>[] = [];
    for (const i of list) {
      const b = uninstallPayload(profile.id, type, i);
      if (b.ok) payloads.push(b.payload);
      else errors.push(b.error);
    }
    try {
      if (payloads.length) {
        const a = await invoke<{ failed?: number }>('uninstall_contents_from_profile', { payloads });
        if (a?.failed) errors.push(t('content.could_not_change', { count: a.failed }));
        toast.success(t('content.deleted_count', { count: payloads.length - (a?.failed ?? 0) }));
      }
    } catch (e) {
      errors.push(errorText(e));
    }
    if (errors.length) toast.error(t('content.batch_delete_failed', { errors: errors.join('; ') }));
    await fullRefresh();
  };

  /** `more` switches further entries (the profile's sync-pack mods) and answers how many changed. */
  const toggleMany = async (list: LocalContentItem[], enabled: boolean, more?: () => Promise<number>) => {
    const todo = list.filter((i) => i.is_disabled === enabled);
    const payloads: Record<string, unknown>[] = [];
    for (const i of todo) {
      const b = togglePayload(profile.id, type, i, enabled);
      if (b.ok) payloads.push(b.payload);
      else toast.error(b.error);
    }
    const extra = more ? await more() : 0;
    if (payloads.length === 0) {
      if (extra > 0) toast.success(t(enabled ? 'content.turned_on' : 'content.turned_off', { count: extra }));
      return;
    }
    setBatch({ done: 0, total: payloads.length });
    try {
      const a = await invoke<{ failed?: number }>('toggle_contents_from_profile', { payloads });
      setBatch({ done: payloads.length, total: payloads.length });
      const changed = payloads.length - (a?.failed ?? 0) + extra;
      toast.success(t(enabled ? 'content.turned_on' : 'content.turned_off', { count: changed }));
      await fullRefresh();
    } catch (e) {
      toast.error(t('content.toggle_item_failed', { name: `${payloads.length}`, error: errorText(e) }));
    } finally {
      setBatch(null);
    }
  };

  const switchPayload = (item: LocalContentItem, v: UnifiedVersion) => ({
    profile_id: profile.id,
    content_type: type,
    current_item_details: item,
    new_version_details: v,
  });

  const updateOne = async (item: LocalContentItem) => {
    const name = itemName(item);
    const k = updateKey(item);
    const v = k ? updates[k] : undefined;
    if (!v) return;
    if (!canUpdateAlone(item)) {
      toast.error(t('content.update_modpack_mod', { name }));
      return;
    }
    if (!item.path_str) {
      toast.error(t('content.update_no_path', { name }));
      return;
    }
    if (item.id && v.source === 'Modrinth' && !item.modrinth_info && item.curseforge_info) {
      toast.error(t('content.not_modrinth', { name }));
      return;
    }
    if (item.id && v.source === 'CurseForge' && !item.curseforge_info && item.modrinth_info) {
      toast.error(t('content.not_curseforge', { name }));
      return;
    }
    const toastId = `update-${item.filename}`;
    setBusy((b) => ({ ...b, [item.filename]: 'updating' }));
    toast.loading(t('content.updating_item', { name, version: v.version_number }), { id: toastId });
    try {
      warnMissingDependencies(await invoke('switch_content_version', { payload: switchPayload(item, v) }));
      toast.success(t('content.updated_item', { name, version: v.version_number }), { id: toastId, duration: 700 });
      replaceItem(item, itemAfterUpdate(item, v));
      setUpdates((u) => {
        const next = { ...u };
        delete next[k!];
        return next;
      });
    } catch (e) {
      toast.error(t('content.update_item_failed', { name, error: errorText(e) }), { id: toastId });
    } finally {
      setBusy(({ [item.filename]: _done, ...rest }) => rest);
    }
  };

  const updatable = useMemo(() => items.filter((i) => canUpdateAlone(i) && !!updates[updateKey(i) ?? '']), [items, updates]);

  const updateAll = async () => {
    const list = updatable;
    if (list.length === 0) return;
    const toastId = `update-all-${key}`;
    toast.loading(t('content.updating_all', { count: list.length, type: contentWord(type, true) }), { id: toastId });
    try {
      const a = await invoke<{ applied?: number[]; failed?: number[] }>('update_contents_from_profile', {
        payloads: list.map((i) => switchPayload(i, updates[updateKey(i)!])),
      });
      warnMissingDependencies(a);
      const applied = a?.applied ?? [];
      const failed = a?.failed ?? [];
      for (const f of failed) log.warn(`Update of ${list[f]?.filename} failed`);
      setItems((cur) => {
        let out = cur;
        for (const idx of applied) {
          const old = list[idx];
          if (!old) continue;
          const next = itemAfterUpdate(old, updates[updateKey(old)!]);
          out = out.map((i) => (i.filename === old.filename ? next : i));
        }
        return out;
      });
      setUpdates((u) => {
        const next = { ...u };
        for (const idx of applied) if (list[idx]) delete next[updateKey(list[idx])!];
        return next;
      });
      const m = batchUpdateMessage(applied.length, failed.length, type);
      (m.ok ? toast.success : toast.error)(m.text, { id: toastId });
    } catch (e) {
      toast.error(t('content.update_failed', { error: errorText(e) }), { id: toastId });
    }
  };

  const switchVersion = async (item: LocalContentItem, v: UnifiedVersion) => {
    const toastId = `switch-${item.filename}`;
    setBusy((b) => ({ ...b, [item.filename]: 'switching' }));
    toast.loading(t('content.switching_to', { version: v.version_number }), { id: toastId });
    try {
      warnMissingDependencies(await invoke('switch_content_version', { payload: switchPayload(item, v) }));
      toast.success(t('content.switched', { name: itemName(item), version: v.version_number }), { id: toastId });
      await fullRefresh();
    } catch (e) {
      toast.error(t('content.switch_failed', { error: errorText(e) }), { id: toastId });
    } finally {
      setBusy(({ [item.filename]: _done, ...rest }) => rest);
    }
  };

  const setChecks = async (list: LocalContentItem[], enabled: boolean) => {
    const tracked = list.filter((i) => i.id);
    if (list.length === 0) {
      toast.error(t('content.no_items_selected'));
      return;
    }
    if (tracked.length === 0) {
      toast.error(t('content.no_valid_ids'));
      return;
    }
    const one = tracked.length === 1 && list.length === 1;
    const vars = one ? { name: itemName(tracked[0]) } : { count: tracked.length };
    const toastId = `checks-${key}`;
    toast.loading(t(`content.${enabled ? 'enabling' : 'disabling'}_checks${one ? '' : '_many'}`, vars), { id: toastId });
    try {
      if (one) await invoke('toggle_mod_updates', { payload: { profile_id: profile.id, mod_id: tracked[0].id, updates_enabled: enabled } });
      else
        await invoke('bulk_toggle_mod_updates', {
          payload: { profile_id: profile.id, mod_updates: tracked.map((i) => ({ mod_id: i.id, updates_enabled: enabled })) },
        });
      const ids = new Set(tracked.map((i) => i.id));
      setItems((cur) => cur.map((i) => (ids.has(i.id) ? { ...i, updates_enabled: enabled } : i)));
      toast.success(t(`content.checks_${enabled ? 'enabled' : 'disabled'}${one ? '' : '_many'}`, vars), { id: toastId });
    } catch (e) {
      toast.error(t('content.checks_failed', { error: errorText(e) }), { id: toastId });
    }
  };

  return {
    items,
    updates,
    loading,
    revalidating,
    error,
    checkError,
    busy,
    batch,
    updatable,
    load,
    fullRefresh,
    toggle,
    toggleMany,
    remove,
    removeMany,
    updateOne,
    updateAll,
    switchVersion,
    setChecks,
    checksPaused,
  contentWord,
  };
}
