import { log } from './log';

/**
 * Notes in the launcher log whether the pages' text face came in: a build whose font files are
 * missing still shows every page, in the system's fonts, and the log says so. A check of the real
 * window reads the line.
 */
export async function noteTextFont(doc: Document = document): Promise<void> {
  if (!doc.fonts?.load) return;
  // A face that failed to load rejects the load: the text is then drawn in the fallback.
  const loaded = await doc.fonts.load('16px Inter').then(
    (faces) => faces.length > 0 && doc.fonts.check('16px Inter'),
    () => false,
  );
  if (loaded) log.debug("[fonts] the pages' text is drawn in Inter");
  else log.warn("[fonts] Inter did not load: the pages' text falls back to the system's fonts");
}
