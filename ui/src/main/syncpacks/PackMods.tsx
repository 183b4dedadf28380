import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Ban, Lock, Sparkles, Trash2 } from 'lucide-react';
import { invoke } from '../../shared/bridge';
import { Toggle } from '../settings/controls';
import type { UnifiedVersion } from '../content/installLogic';
import { VersionMenu } from '../content/VersionMenu';
import { ask, QuestionDialog } from '../../shared/modals';
import { modEnabled, modName, type MatrixRow, type ModMatrix, type SyncPack, type SyncPackMod, type VersionOverride } from './logic';

// Version lists of the pickers, kept per project, loader and game version until "Latest" forgets one.
const versionCache = new Map<string, UnifiedVersion[]>();
const cacheKey = (source: string, projectId: string, loader: string, mc: string) => `${source}|${projectId}|${loader}|${mc}`;
const forgetVersions = (source: string, projectId: string, loader: string, mc: string) => versionCache.delete(cacheKey(source, projectId, loader, mc));

const SOURCE_NAMES: Record<string, string> = { modrinth: 'Modrinth', curseforge: 'CurseForge' };
export const sourceLabel = (type: string | null | undefined) => SOURCE_NAMES[(type ?? '').toLowerCase()] ?? null;

interface PickerProps {
  source: string;
  projectId: string;
  loader: string;
  mcVersion: string;
  label: React.ReactNode;
  labelClass?: string;
  latestLabel: string;
  latestHint: string;
  latestMarked: boolean;
  currentId?: string | null;
  onPick(versionId: string | null): void;
}

/** The version picker of a sync-pack mod for one loader and game version, with "Latest" first. */
export function SyncVersionPicker(p: PickerProps) {
  return (
    <VersionMenu
      label={p.label}
      labelClass={p.labelClass}
      query={{ source: sourceLabel(p.source) ?? p.source, projectId: p.projectId, gameVersion: p.mcVersion, loader: p.loader }}
      cache={{ lists: versionCache, key: cacheKey(p.source, p.projectId, p.loader, p.mcVersion) }}
      head={(close) => (
        <button
          role="menuitem"
          className="menu-item"
          onClick={() => {
            close();
            p.onPick(null);
          }}
        >
          <span className="col">
            <span>
              {p.latestLabel} {p.latestMarked && <span className="pill">✓</span>}
            </span>
            <span className="dim small">{p.latestHint}</span>
          </span>
        </button>
      )}
      mark={(v) => !p.latestMarked && v.id === p.currentId && <span className="pill">✓</span>}
      onPick={(v) => p.onPick(v.id)}
    />
  );
}

interface ModRowsProps {
  pack: SyncPack;
  matrix: ModMatrix[];
  jars: string[];
  selected: Set<string>;
  toggleSelected(key: string): void;
  keyOf(kind: 'mod' | 'jar', id: string): string;
  /** Runs one change of the pack, then reloads the page. */
  change(work: () => Promise<unknown>, failure: (error: string) => string, success?: string): Promise<boolean>;
}

/** The mods and local jars of an opened pack card. */
export function PackMods({ pack, matrix, jars, selected, toggleSelected, keyOf, change }: ModRowsProps) {
  const { t } = useTranslation();
  const [openMod, setOpenMod] = useState<string | null>(null);
  const [resolving, setResolving] = useState<Set<string>>(new Set());

  const resolve = async (mod: SyncPackMod, mc: string | null, loader: string | null) => {
    setResolving((s) => new Set(s).add(mod.id));
    try {
      await change(
        () => invoke('resolve_sync_pack_mod', { packId: pack.id, modId: mod.id, mcVersion: mc, loader }),
        (error) => t('sync.mods.resolve_failed', { error }),
      );
    } finally {
      setResolving((s) => {
        const n = new Set(s);
        n.delete(mod.id);
        return n;
      });
    }
  };
  const setOverride = (mod: SyncPackMod, mc: string, override: VersionOverride | null) =>
    change(
      () => invoke('set_sync_pack_mod_version_override', { params: { pack_id: pack.id, mod_id: mod.id, mc_version: mc, override } }),
      (error) => t('sync.target_update_failed', { error }),
    );
  const removeMod = async (mod: SyncPackMod) => {
    const name = modName(mod);
    const ok = await ask<boolean>('sync-remove-mod', (answer) => (
      <QuestionDialog title={t('sync.mods.remove_title')} text={t('sync.mods.remove_text', { name })} confirm={t('sync.remove')} answer={answer} />
    ));
    if (!ok) return;
    await change(
      () => invoke('remove_mod_from_sync_pack', { packId: pack.id, modId: mod.id }),
      (error) => t('sync.mods.remove_failed', { error }),
      t('sync.quoted_removed', { name }),
    );
  };
  const removeJar = async (name: string) => {
    const ok = await ask<boolean>('sync-remove-jar', (answer) => (
      <QuestionDialog title={t('sync.jars.remove_title')} text={t('sync.jars.remove_text', { name })} confirm={t('sync.jars.remove_title')} answer={answer} />
    ));
    if (!ok) return;
    await change(
      () => invoke('remove_sync_pack_local_jar', { packId: pack.id, fileName: name }),
      (error) => t('sync.jars.remove_failed', { error }),
      t('sync.quoted_removed', { name }),
    );
  };

  return (
    <div className="sync-mods col">
      {pack.mods.map((mod) => {
        const enabled = modEnabled(mod);
        const source = sourceLabel(mod.source.type);
        const rows = matrix.find((m) => m.mod_id === mod.id)?.rows ?? [];
        const key = keyOf('mod', mod.id);
        return (
          <div key={mod.id} className="sync-mod" data-testid={`sync-mod-${mod.id}`}>
            <div className={`row gap sync-row${enabled ? '' : ' dim struck'}`}>
              <input type="checkbox" aria-label={t('sync.select')} checked={selected.has(key)} onChange={() => toggleSelected(key)} />
              <span className="sync-mod-letter">{modName(mod).slice(0, 1).toUpperCase()}</span>
              <button className="link-btn grow text-left" onClick={() => setOpenMod(openMod === mod.id ? null : mod.id)}>
                <span className="block">{modName(mod)}</span>
                <span className="dim small">
                  {[source ?? t('sync.mods.mod'), enabled ? t('sync.mods.latest_matching') : t('sync.mods.off_everywhere')].join('  ·  ')}
                </span>
              </button>
              <Toggle
                checked={enabled}
                label={enabled ? t('sync.mods.turn_off_everywhere') : t('sync.mods.turn_on_everywhere')}
                onChange={(on) =>
                  void change(
                    () => invoke('set_sync_pack_mod_enabled', { packId: pack.id, modId: mod.id, enabled: on }),
                    (error) => t('sync.target_update_failed', { error }),
                  )
                }
              />
              <button className="icon-btn" aria-label={t('sync.remove')} title={t('sync.remove')} onClick={() => void removeMod(mod)}>
                <Trash2 size={14} />
              </button>
            </div>
            {openMod === mod.id && (
              <div className="sync-versions col">
                <div className="row gap">
                  <strong className="grow small">{t('sync.mods.versions')}</strong>
                  <button className="btn btn-ghost btn-sm" disabled={resolving.has(mod.id)} onClick={() => void resolve(mod, null, null)}>
                    {t('sync.mods.resolve_all')}
                  </button>
                </div>
                {rows.length === 0 ? (
                  <div className="dim small">{t('sync.mods.no_versions')}</div>
                ) : (
                  rows.map((row) => (
                    <VersionRow
                      key={`${row.mc_version}|${row.loader}`}
                      mod={mod}
                      row={row}
                      busy={resolving.has(mod.id)}
                      onPick={async (versionId) => {
                        const source = mod.source.type;
                        if (versionId === null) forgetVersions(source, mod.source.project_id ?? '', row.loader, row.mc_version);
                        const ok = await setOverride(mod, row.mc_version, versionId ? { type: 'pin', version_id: versionId } : null);
                        if (ok) await resolve(mod, row.mc_version, row.loader);
                      }}
                      onSkip={(skip) => void setOverride(mod, row.mc_version, skip ? { type: 'disabled' } : null)}
                    />
                  ))
                )}
              </div>
            )}
          </div>
        );
      })}
      {jars.map((name) => {
        const key = keyOf('jar', name);
        return (
          <div key={name} className="row gap sync-row" data-testid={`sync-jar-${name}`}>
            <input type="checkbox" aria-label={t('sync.select')} checked={selected.has(key)} onChange={() => toggleSelected(key)} />
            <span className="grow">{name}</span>
            <button className="btn btn-ghost btn-sm" onClick={() => void removeJar(name)}>
              {t('sync.remove')}
            </button>
          </div>
        );
      })}
    </div>
  );
}

const STATUS_KEYS: Record<string, string> = {
  unresolved: 'sync.mods.status_unresolved',
  auto_resolved: 'sync.mods.status_resolved',
  override_pinned: 'sync.mods.status_pinned',
  disabled: 'sync.mods.status_skipped',
};

function VersionRow({ mod, row, busy, onPick, onSkip }: { mod: SyncPackMod; row: MatrixRow; busy: boolean; onPick(id: string | null): void; onSkip(skip: boolean): void }) {
  const { t } = useTranslation();
  const override = mod.version_overrides?.[row.mc_version] ?? null;
  const off = override?.type === 'disabled';
  const pinned = override?.type === 'pin';
  const mode = off
    ? { icon: <Ban size={13} />, hint: t('sync.mods.mode_off') }
    : pinned
      ? { icon: <Lock size={13} />, hint: t('sync.mods.mode_pinned') }
      : { icon: <Sparkles size={13} />, hint: t('sync.mods.mode_latest') };
  const text = off
    ? t('sync.mods.skipped_for_version')
    : row.resolved_version_name || row.resolved_filename || t(STATUS_KEYS[row.status] ?? 'sync.mods.status_unresolved');
  const warn = !off && row.status === 'unresolved' && !row.resolved_version_name && !row.resolved_filename;
  const pickable = !off && !!sourceLabel(mod.source.type) && !!mod.source.project_id;
  return (
    <div className="row gap sync-version-row" data-testid={`sync-row-${mod.id}-${row.mc_version}-${row.loader}`}>
      <span className="sync-mc">{row.mc_version}</span>
      <span className="pill ok" title={row.loader}>
        {row.loader}
      </span>
      <span className="dim" title={mode.hint} aria-label={mode.hint}>
        {mode.icon}
      </span>
      <span className="grow">
        {pickable ? (
          <SyncVersionPicker
            source={mod.source.type}
            projectId={mod.source.project_id!}
            loader={row.loader}
            mcVersion={row.mc_version}
            label={text}
            labelClass={warn ? 'warn-text' : ''}
            latestLabel={t('sync.mods.latest')}
            latestHint={t('sync.mods.latest_hint')}
            latestMarked={!pinned}
            currentId={row.resolved_version_id}
            onPick={onPick}
          />
        ) : (
          <span className={`small ${warn ? 'warn-text' : ''}`}>{text}</span>
        )}
        {busy && <span className="spinner small" aria-label={t('common.loading')} />}
      </span>
      <Toggle checked={!off} label={off ? t('sync.mods.use_again') : t('sync.mods.skip_version')} onChange={(on) => onSkip(!on)} />
    </div>
  );
}

