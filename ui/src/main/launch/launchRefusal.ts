import { t } from '../../i18n';

/** The core's refusal of a launch while a modpack switch of the profile runs. */
const SWITCHING = /Cannot launch profile '[\s\S]*' while its modpack version is being switched/;
/** Its refusal while the switch of another profile writes the settings this one reads. */
const SWITCHING_SHARED = /Cannot launch profile '[\s\S]*' while the modpack version of profile '([\s\S]*)' is being switched: /;

/**
 * A launch the core refused while a modpack switch holds the profile, said in the player's
 * language; null for any other failure.
 */
export function launchRefusalText(message: string): string | null {
  if (SWITCHING.test(message)) return t('launch.switching');
  const shared = SWITCHING_SHARED.exec(message);
  if (shared) return t('launch.switching_shared', { name: shared[1] });
  return null;
}
