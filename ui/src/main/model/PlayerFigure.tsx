import { useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { invoke } from '../../shared/bridge';
import { log } from '../../shared/log';
import { windowCache } from '../events/windowEvents';
import { accountName, useAccountStore } from '../stores/accounts';
import { useQualityStore } from '../stores/appearance';
import { useSkinStore } from '../skins/skinStore';
import { skinDataUrl } from '../skins/skinPageLogic';
import { Toggle } from '../settings/controls';
import { equippedToInputs, loadableUrl, type EquippedAnswer } from './cosmetics';
import { DEFAULT_SKIN, type FigureInput } from './figure';
import { PlayerModel } from './PlayerModel';
import { SkinStill } from './SkinStill';
import { webglAvailable } from './webgl';
import { useFrameCovered } from '../frame/cover';

const FIGURE_W = 225;
const FIGURE_H = 450;

/**
 * A value shown from the cache first (the core's "_cached" command or the window's own cache)
 * and then replaced by the fresh answer; asked again when `revision` changes.
 */
function useCachedFirst<T>(key: string | null, fresh: string, cached: string | null, args: Record<string, unknown>, revision = 0): T | null {
  const [value, setValue] = useState<T | null>(() => (key ? ((windowCache.get(key) as T | undefined) ?? null) : null));
  const argsKey = JSON.stringify(args);
  useEffect(() => {
    if (!key) {
      setValue(null);
      return;
    }
    let live = true;
    setValue((windowCache.get(key) as T | undefined) ?? null);
    // A cached answer of null means nothing cached; a fresh null is an answer (no cape worn).
    const keep = (v: T | null | undefined, isFresh: boolean) => {
      if (!live || v === undefined || (v === null && !isFresh)) return;
      windowCache.set(key, v);
      setValue(v);
    };
    const first = cached ? invoke<T | null>(cached, args).then((v) => keep(v, false), () => undefined) : Promise.resolve();
    void first.then(() => invoke<T | null>(fresh, args).then((v) => keep(v, true), (e) => log.warn(`${fresh} failed:`, e)));
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- argsKey stands for the arguments
  }, [key, fresh, cached, argsKey, revision]);
  return value;
}

/** The start page's player: the live model, or its still when the 3D view is off or missing. */
export function PlayerFigure() {
  const { t } = useTranslation();
  const account = useAccountStore((s) => s.activeAccount);
  const revision = useSkinStore((s) => s.skinRevision);
  const renderer3d = useQualityStore((s) => s.cosmeticRenderer3d);
  const [webgl, setWebgl] = useState(webglAvailable);
  const uuid = account?.id?.replace(/-/g, '').toLowerCase() ?? null;
  const player = account ? { playerIdentifier: account.id } : {};
  const skin = useCachedFirst<{ base64_data?: string; variant?: string }>(uuid && `active-skin:${uuid}`, 'get_active_skin', null, {}, revision);
  const equipped = useCachedFirst<EquippedAnswer>(uuid && `equipped-cosmetics:${uuid}`, 'get_equipped_cosmetics', 'get_equipped_cosmetics_cached', player, revision);
  const icon = useCachedFirst<{ url?: string | null; plus?: boolean }>(uuid && `selected-icon:${uuid}`, 'get_selected_player_icon', 'get_selected_player_icon_cached', player);
  // The cape the account wears at the Minecraft services (an outfit's own cape goes before it).
  const vanillaCape = useCachedFirst<{ url?: string }>(uuid && `vanilla-cape:${uuid}`, 'get_currently_equipped_vanilla_cape', null, {}, revision);
  const input: FigureInput = useMemo(() => {
    if (!account) return { skin: DEFAULT_SKIN, variant: 'slim', nametag: { text: 'SIGN IN' } };
    return {
      skin: skin?.base64_data ? skinDataUrl(skin.base64_data) : DEFAULT_SKIN,
      variant: skin?.variant === 'slim' ? 'slim' : 'classic',
      cosmetics: equippedToInputs(equipped),
      cape: loadableUrl(vanillaCape?.url) ?? null,
      nametag: { text: accountName(account), iconUrl: loadableUrl(icon?.url) ?? null, iconPlus: icon?.plus === true },
    };
  }, [account, skin, equipped, icon, vanillaCape]);
  const [box, setBox] = useState<HTMLDivElement | null>(null);
  const [scale, setScale] = useState(0.86);
  useEffect(() => {
    if (!box) return;
    const fit = () => setScale(Math.min(0.86, Math.max(0.5, (box.clientHeight - 12) / FIGURE_H)));
    fit();
    const ro = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(fit) : null;
    ro?.observe(box);
    return () => ro?.disconnect();
  }, [box]);
  const live = renderer3d && webgl;
  // Under the welcome (or another layer over the whole window) the figure stands.
  const covered = useFrameCovered();
  const accent = typeof document !== 'undefined' ? getComputedStyle(document.documentElement).getPropertyValue('--accent').trim() : undefined;
  return (
    <div className="player-figure-box" ref={setBox}>
      <label className="row gap small skin-animation-switch">
        <Toggle label={t('play.skin_animation')} checked={live} disabled={!webgl} onChange={(v) => useQualityStore.getState().set({ cosmeticRenderer3d: v })} />
        <span>{t('play.skin_animation')}</span>
      </label>
      <div className="player-figure" data-testid="player-figure" style={{ width: FIGURE_W * scale, height: FIGURE_H * scale, paddingTop: 48 }}>
        {live ? (
          <PlayerModel input={input} width={Math.round(FIGURE_W * scale)} height={Math.round(FIGURE_H * scale)} label="start page figure" paused={covered} skeletonColor={accent} skeletonDelay={450} onFallback={() => setWebgl(false)} />
        ) : (
          <SkinStill options={input} width={Math.round(FIGURE_W * scale)} height={Math.round(FIGURE_H * scale)} alt={t('play.player_figure')} />
        )}
      </div>
    </div>
  );
}
