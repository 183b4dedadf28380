import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { invoke, openFileDialog } from '../../shared/bridge';
import { log } from '../../shared/log';
import { ModalFrame } from '../../shared/modals';
import { useNow } from '../../shared/timers';
import { playedAgo } from '../content/InstallDialogs';
import { useProfileStore } from '../stores/profiles';
import { ProfileImage } from '../profiles/ProfileImage';
import { packLabel, shortPath, type Preset, type SeedCandidate } from './logic';

interface Props {
  preset: Preset;
  actingProfileId: string | null;
  onAdd(source: { external_path?: string; seed_from?: string }): void;
  onClose(): void;
  /** Takes the window's drops while the dialog shows. */
  takeDrops(fn: (paths: string[]) => void): void;
}

/** Where the content of a new preset target comes from. */
export function SeedDialog({ preset, actingProfileId, onAdd, onClose, takeDrops }: Props) {
  const { t } = useTranslation();
  const now = useNow();
  const folder = preset.kind === 'dir_link';
  const profiles = useProfileStore((s) => s.profiles);
  const [candidates, setCandidates] = useState<SeedCandidate[] | null>(null);
  const [search, setSearch] = useState('');
  useEffect(() => {
    invoke<SeedCandidate[]>('list_sync_seed_candidates', { relativePath: preset.path }).then(
      (list) => {
        const found = (Array.isArray(list) ? list : []).filter((c) => c.exists);
        found.sort((a, b) => Number(b.profile_id === actingProfileId) - Number(a.profile_id === actingProfileId));
        setCandidates(found);
      },
      (e) => {
        log.warn('Seed candidates failed:', e);
        setCandidates([]);
      },
    );
  }, [preset.path, actingProfileId]);
  useEffect(() => {
    takeDrops((paths) => {
      if (paths[0]) onAdd({ external_path: paths[0] });
    });
  }, [takeDrops, onAdd]);

  const needle = search.trim().toLowerCase();
  const shown = (candidates ?? []).filter((c) => !needle || c.profile_name.toLowerCase().includes(needle) || c.path.toLowerCase().includes(needle));
  const take = (c: SeedCandidate) => onAdd(folder ? { external_path: c.path } : { seed_from: c.path });
  const pick = async () => {
    try {
      const path = await openFileDialog({ directory: folder });
      if (path) onAdd({ external_path: path });
    } catch (e) {
      log.error('File dialog failed:', e);
    }
  };

  return (
    <ModalFrame title={t('sync.seed.title', { path: preset.path })} subtitle={t('sync.seed.subtitle')} onClose={onClose}>
      <div className="col gap">
        <div>
          <strong>{t('sync.seed.take')}</strong>
          {folder && <div className="dim small">{t('sync.seed.take_text')}</div>}
        </div>
        <input placeholder={t('sync.seed.search')} value={search} onChange={(e) => setSearch(e.target.value)} />
        <div className="col sync-seed-list">
          {candidates !== null && candidates.length === 0 && <div className="dim small">{t('sync.seed.none')}</div>}
          {candidates !== null && candidates.length > 0 && shown.length === 0 && <div className="dim small">{t('sync.seed.no_match')}</div>}
          {shown.map((c) => {
            const profile = profiles.find((p) => p.id === c.profile_id);
            return (
              <button key={`${c.profile_id}|${c.path}`} className="menu-item row gap" onClick={() => take(c)}>
                {profile && <ProfileImage profile={profile} size={28} />}
                <span className="grow col text-left">
                  <span>
                    {c.profile_name} {c.profile_id === actingProfileId && <span className="pill">{t('sync.seed.current')}</span>}
                  </span>
                  <span className="dim small">
                    {shortPath(c.path)}
                    {folder && ` · ${t('sync.seed.entries', { count: c.entries })}`} · {playedAgo(c.last_played, now)}
                  </span>
                  {c.linked_pack_id && (
                    <span className="small">{t('sync.seed.held_by', { pack: packLabel(c.linked_pack_id, c.linked_pack_name) })}</span>
                  )}
                </span>
              </button>
            );
          })}
        </div>
        <div className="row gap">
          <button className="btn btn-ghost btn-sm" onClick={() => void pick()}>
            {folder ? t('sync.folder') : t('sync.file')}
          </button>
          <span className="dim small sync-drop-area">{folder ? t('sync.seed.drop_folder') : t('sync.seed.drop_file')}</span>
        </div>
        {!folder && (
          <button className="menu-item col text-left" onClick={() => onAdd({})}>
            <strong>{t('sync.seed.start_empty')}</strong>
            <span className="dim small">{t('sync.seed.start_empty_text')}</span>
          </button>
        )}
      </div>
    </ModalFrame>
  );
}
