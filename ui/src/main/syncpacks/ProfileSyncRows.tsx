import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router';
import { Lock, Package, Share2 } from 'lucide-react';
import { MoreMenu } from '../../shared/MoreMenu';
import { useContentCache } from '../content/localContent';
import type { Profile } from '../stores/types';
import { ask, QuestionDialog } from '../../shared/modals';
import { SyncVersionPicker, sourceLabel } from './PackMods';
import { enabledForFilters, locked, onHere, statusTexts, syncRowKey, type ProfileSyncMod } from './logic';
import type { ProfileSyncMods } from './useProfileSyncMods';
import { Picture } from '../../shared/Picture';
import { Toggle } from '../settings/controls';

const iconOf = (icons: Record<string, string>, m: ProfileSyncMod) =>
  m.project_id ? icons[`${m.platform === 'curseforge' ? 'cf' : 'mr'}:${m.project_id}`] : undefined;

/** A mod the profile gets from a sync pack, as a row of the Mods tab. */
export function SyncModRow({ m, profile, s, checked, onCheck }: { m: ProfileSyncMod; profile: Profile; s: ProfileSyncMods; checked: boolean; onCheck(): void }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const icons = useContentCache((c) => c.icons);
  const status = statusTexts(m, profile.game_version);
  const isJar = !m.mod_id;
  const isLocked = locked(m);
  const on = onHere(m);
  const switchLabel = isLocked ? t('sync.profile.locked_switch') : on ? t('sync.profile.turn_off_here') : t('sync.profile.turn_on_here');
  const busy = s.busy.has(syncRowKey(m));
  const icon = iconOf(icons, m);
  const source = sourceLabel(m.platform);
  const removeEntry = async () => {
    const ok = await ask<boolean>('sync-profile-remove', (answer) => (
      <QuestionDialog title={t('sync.profile.remove_title', { name: m.display_name })} text={t('sync.profile.remove_text', { pack: m.pack_name })} confirm={t('sync.remove')} answer={answer} />
    ));
    if (ok) await s.remove(m);
  };
  return (
    <div className={`content-row${enabledForFilters(m) ? '' : ' disabled'}`} data-testid="sync-content-row" data-key={syncRowKey(m)}>
      <input type="checkbox" aria-label={m.display_name} checked={checked} onChange={onCheck} />
      {icon ? <Picture className="content-icon" src={icon} alt="" loading="lazy" fallback={<Package className="content-icon" size={28} />} /> : <Package className="content-icon" size={28} />}
      <div className="content-name">
        {m.platform && m.project_id ? (
          <button className="link-btn" onClick={() => navigate(`/mods/${m.platform}/${m.project_id}`)}>
            {m.display_name}
          </button>
        ) : (
          <span>{m.display_name}</span>
        )}
        <span title={t('sync.profile.from_pack', { pack: m.pack_name })} aria-label={t('sync.profile.from_pack', { pack: m.pack_name })}>
          <Share2 size={12} />
        </span>
        {status && (
          <span className="pill small" title={t(status.hint[0], status.hint[1])}>
            {t(status.label[0], status.label[1])}
          </span>
        )}
        {status && <div className="dim small">{t(status.hint[0], status.hint[1])}</div>}
      </div>
      <span className="content-version">
        {isJar || !m.project_id || !source ? (
          <span className="dim small">{isJar ? '—' : m.version_name || '—'}</span>
        ) : (
          <SyncVersionPicker
            source={m.platform!}
            projectId={m.project_id}
            loader={profile.loader}
            mcVersion={profile.game_version}
            label={
              <>
                {m.version_name || '—'}{' '}
                {m.pinned && (
                  <span title={t('sync.profile.locked_version')} aria-label={t('sync.profile.locked_version')}>
                    <Lock size={11} />
                  </span>
                )}
              </>
            }
            latestLabel={t('sync.profile.newest')}
            latestHint={t('sync.profile.newest_hint', { version: profile.game_version })}
            latestMarked={!m.pinned}
            currentId={m.version_id}
            onPick={(id) => void s.pin(m, id)}
          />
        )}
        {busy && <span className="spinner small" />}
      </span>
      <span className="dim small content-source">{isJar ? t('sync.profile.jar') : (source ?? '—')}</span>
      <span className="dim small content-size">—</span>
      <span className="content-action" />
      <MoreMenu>
        {(close) => (
          <>
            <div className="dim small">{t('sync.profile.menu_heading', { pack: m.pack_name })}</div>
            {m.pinned && (
              <button role="menuitem" className="menu-item" onClick={() => (close(), void s.pin(m, null))}>
                {t('sync.profile.newest')}
              </button>
            )}
            {!isJar && (
              <button role="menuitem" className="menu-item" onClick={() => (close(), void s.setEverywhere(m))}>
                {m.status === 'disabled' ? t('sync.profile.turn_on_all') : t('sync.profile.turn_off_all')}
              </button>
            )}
            <button
              role="menuitem"
              className="menu-item"
              onClick={() => (close(), navigate('/sync-packs', { state: { fromProfileId: profile.id, expandPackId: m.pack_id } }))}
            >
              {t('sync.profile.edit')}
            </button>
            <button role="menuitem" className="menu-item danger" onClick={() => (close(), void removeEntry())}>
              {t('sync.profile.remove')}
            </button>
          </>
        )}
      </MoreMenu>
      <span className="content-switch" title={switchLabel}>
        <Toggle label={switchLabel} disabled={isLocked || busy} checked={on} onChange={() => void s.setExcluded(m, on)} />
      </span>
    </div>
  );
}

/** The pack with a shadowed copy of a local mod, when the profile's own copy wins. */
export function shadowingPack(entries: ProfileSyncMod[], projectId: string | undefined): string | null {
  if (!projectId) return null;
  return entries.find((m) => m.project_id === projectId && m.status === 'shadowed' && !m.shadowed_by_pack)?.pack_name ?? null;
}
