import type { LocalContentItem } from '../main/content/localContent';

/** A jar of a profile's mods folder as the local content listing gives it, linked to Modrinth's "P-<name>". */
export const localJar = (name: string, o: Partial<LocalContentItem> = {}, title = `Mod ${name}`): LocalContentItem => ({
  filename: `${name}.jar`,
  path_str: `/g/prof/mods/${name}.jar`,
  sha1_hash: `sha-${name}`,
  file_size: 2048,
  is_disabled: false,
  is_directory: false,
  content_type: 'Mod',
  id: `id-${name}`,
  modrinth_info: { project_id: `P-${name}`, version_id: `v1-${name}`, version_number: '1.0', name: title },
  ...o,
});
