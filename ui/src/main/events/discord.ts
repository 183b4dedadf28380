import { invoke } from '../../shared/bridge';
import { log } from '../../shared/log';

// The texts the presence shows are German on purpose.
const ACTIVITIES: Record<string, string> = {
  Idling: 'Im Launcher',
  'Browsing Mods': 'Sucht Mods',
  'Browsing Modpacks': 'Sucht Modpacks',
  'Browsing Resource Packs': 'Sucht Ressourcenpakete',
  'Browsing Shaders': 'Sucht Shader',
  'Browsing Data Packs': 'Sucht Datenpakete',
  'Viewing a Mod': 'Schaut sich eine Mod an',
  'Editing a Profile': 'Bearbeitet ein Profil',
  'Managing Profiles': 'Verwaltet Profile',
  'Browsing Clips': 'Schaut Clips',
  'Browsing Skins': 'Sucht Skins',
  'Configuring Settings': 'In den Einstellungen',
};

export function setDiscordActivity(activity: string): void {
  invoke('set_discord_state', { stateType: ACTIVITIES[activity] ?? activity }).catch((e) =>
    log.warn('Discord state update failed:', e),
  );
}
