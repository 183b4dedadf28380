import { t } from '../../i18n';

/**
 * The launcher refuses a custom game directory that is not a folder of the player's (a system
 * folder, a folder of secrets, the home folder or a folder holding it, one of the launcher's own)
 * with "'<path>' cannot be used as the custom game directory: <reason>", the reason one of a few
 * fixed texts. That refusal in the UI's language; any other failure of a save as the core says it.
 */
const REFUSAL = /^(?:Other error: )?'([\s\S]*)' cannot be used as the custom game directory: ([\s\S]*)$/;

const FIXED_REASONS: Record<string, string> = {
  'it is not an absolute path': 'settings.gamedir_refused_not_absolute',
  'it is the root of a drive': 'settings.gamedir_refused_drive_root',
  "it steps out of itself with '..'": 'settings.gamedir_refused_steps_out',
  'it resolves to no path': 'settings.gamedir_refused_no_path',
  'it is a protected folder': 'settings.gamedir_refused_protected',
};

const FOLDER_REASONS: [RegExp, string][] = [
  [/^it is inside the protected folder '([\s\S]*)'$/, 'settings.gamedir_refused_inside'],
  [/^it contains the protected folder '([\s\S]*)'$/, 'settings.gamedir_refused_contains'],
];

function reasonText(reason: string): string | null {
  const fixed = FIXED_REASONS[reason];
  if (fixed) return t(fixed);
  for (const [pattern, key] of FOLDER_REASONS) {
    const m = pattern.exec(reason);
    if (m) return t(key, { folder: m[1] });
  }
  return null;
}

/** What a failed settings save says, from the core's error text. */
export function saveErrorText(message: string): string {
  const m = REFUSAL.exec(message);
  if (!m) return message;
  const reason = reasonText(m[2]);
  return reason === null ? message : t('settings.gamedir_refused', { path: m[1], reason });
}
