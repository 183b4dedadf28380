// Reading what the user typed into the skin field: which source it names and what the new
// skin is called when the user gives no name.

export type SkinSource =
  | { type: 'Profile'; details: { query: string } }
  | { type: 'Url'; details: { url: string } }
  | { type: 'FilePath'; details: { path: string } };

const PLAYER_NAME = /^[A-Za-z0-9_]{2,16}$/;
const PLAIN_UUID = /^[0-9a-fA-F]{32}$/;
const DASHED_UUID = /^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$/;

function webUrl(text: string): URL | null {
  try {
    const u = new URL(text);
    return u.protocol === 'http:' || u.protocol === 'https:' ? u : null;
  } catch {
    return null;
  }
}

function safeDecode(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

/** The local path a "file:" address names; "/C:/x" loses its leading "/". */
export function fileUrlPath(text: string): string {
  let path: string;
  try {
    path = safeDecode(new URL(text).pathname);
  } catch {
    path = safeDecode(text.replace(/^file:(\/\/)?/i, ''));
  }
  return path.charAt(2) === ':' && path.startsWith('/') ? path.slice(1) : path;
}

export function classifySkinSource(text: string): SkinSource {
  if (PLAYER_NAME.test(text) || PLAIN_UUID.test(text) || DASHED_UUID.test(text)) return { type: 'Profile', details: { query: text } };
  if (webUrl(text)) return { type: 'Url', details: { url: text } };
  if (/^file:/i.test(text)) return { type: 'FilePath', details: { path: fileUrlPath(text) } };
  return { type: 'FilePath', details: { path: text } };
}

const lastPart = (path: string) => path.split(/[\\/]/).filter(Boolean).pop() ?? '';
const PICTURE_SUFFIX = /\.(png|jpe?g|gif)$/i;

/** The name a new skin gets from its source text when the user typed none. */
export function deriveSkinName(text: string): string {
  let name: string;
  const looksWeb = /^https?:\/\//i.test(text);
  if (looksWeb) {
    const u = webUrl(text);
    if (!u) return 'Invalid_Web_Skin_Url';
    const segment = u.pathname.split('/').filter(Boolean).pop();
    name = (segment ? safeDecode(segment) : '') || u.hostname || 'Web_Skin';
  } else if (/^file:\/\//i.test(text)) {
    name = lastPart(fileUrlPath(text)) || 'File_Skin';
  } else if (text.includes('/') || text.includes('\\')) {
    name = lastPart(text) || 'File_Skin';
  } else {
    return text;
  }
  return name.replace(PICTURE_SUFFIX, '') || 'Unnamed_Skin';
}
