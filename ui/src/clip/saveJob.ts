import { errorText, invoke, listen, type UnlistenFn } from '../shared/bridge';
import { t } from '../i18n';
import { errorBelongs, isLinux, samePath, saveArgs, type AudioTrack, type EditDoc } from './editorLogic';

export type SaveOutcome = { ok: true } | { ok: false; message: string };

interface EngineEvent {
  source?: string | null;
  code?: string;
  done?: number;
  total?: number;
}

/**
 * Saves an edited copy of a clip and waits for the engine's answer about this clip. Without a
 * capture engine (Linux) no job is sent: the engine would never answer and the save would never end.
 */
export async function saveClip(path: string, doc: EditDoc, tracks: AudioTrack[], onProgress: (fraction: number | null) => void, ua = navigator.userAgent): Promise<SaveOutcome> {
  const failed = t('clip_editor.save_failed');
  if (isLinux(ua)) return { ok: false, message: failed };
  const { cmd, args } = saveArgs(path, doc, tracks);
  const doneEvent = cmd === 'clip_trim' ? 'clip_trimmed' : 'clip_exported';
  const offs: UnlistenFn[] = [];
  let settle: (o: SaveOutcome) => void = () => undefined;
  const outcome = new Promise<SaveOutcome>((resolve) => (settle = resolve));
  const mine = (p: EngineEvent | null | undefined) => !p?.source || samePath(p.source, path);
  try {
    offs.push(
      await listen<EngineEvent>(doneEvent, (e) => mine(e.payload) && settle({ ok: true })),
      await listen<EngineEvent>('clip_error', (e) => errorBelongs(e.payload, path) && settle({ ok: false, message: failed })),
      await listen('clip_engine_stopped', () => settle({ ok: false, message: failed })),
    );
    if (cmd === 'clip_export_vertical')
      offs.push(
        await listen<EngineEvent>('clip_export_progress', (e) => {
          if (!mine(e.payload)) return;
          const { done, total } = e.payload ?? {};
          onProgress(typeof done === 'number' && typeof total === 'number' && total > 0 ? done / total : null);
        }),
      );
    try {
      await invoke(cmd, args);
    } catch (e) {
      return { ok: false, message: cmd === 'clip_trim' ? failed : errorText(e) };
    }
    return await outcome;
  } finally {
    offs.forEach((off) => off());
  }
}
