import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { errorText, invoke } from '../../shared/bridge';
import { EmptyState } from '../../shared/EmptyState';
import { log } from '../../shared/log';
import { toast } from '../../shared/toast';
import { ProfileContentList } from '../content/ProfileContentList';
import { useProfileStore } from '../stores/profiles';
import type { Profile } from '../stores/types';
import { PackPicker, useVisiblePacks } from './PackPicker';

/** The profile's curated-pack tab: the pack picker above the pack's mods. */
export function PackTab({ profile }: { profile: Profile }) {
  const { t } = useTranslation();
  const { entries } = useVisiblePacks();
  const [switching, setSwitching] = useState(false);
  const selected = profile.selected_tandel_pack_id || null;
  const choose = async (id: string | null) => {
    if (id === selected) return;
    setSwitching(true);
    try {
      await invoke('update_profile', { id: profile.id, params: { selected_tandel_pack_id: id, clear_selected_tandel_pack: !id } });
      await useProfileStore.getState().fetchProfiles();
    } catch (e) {
      log.error('[V3] Failed to switch Tandel pack:', errorText(e));
      toast.error(t('packs.switch_failed'));
    } finally {
      setSwitching(false);
    }
  };
  return (
    <div className="column gap pack-tab">
      <PackPicker entries={entries} selectedId={selected} size="sm" disabled={switching} onChange={(id) => void choose(id)} />
      {selected ? (
        <ProfileContentList key={selected} profile={profile} type="TandelMod" />
      ) : (
        <EmptyState title={t('packs.tab_none_title')} hint={t('packs.tab_none_hint')} />
      )}
    </div>
  );
}
