import { useCallback, useEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { Group, Panel, Separator, useDefaultLayout } from 'react-resizable-panels';
import { ArrowUpRight, Box, ChevronsLeft, ChevronsRight, Droplets, Pause, Play, Scissors, SkipBack, SkipForward, Trash2, Type, Undo2, Volume2, VolumeX } from 'lucide-react';
import { assetUrl, emit, errorText, invoke, listen } from '../shared/bridge';
import { log } from '../shared/log';
import { toast } from '../shared/toast';
import { ask, useModalStore } from '../shared/modals';
import { useDismiss } from '../shared/popover';
import { WindowTitleBar } from '../shared/TitleBar';
import { t as translate } from '../i18n';
import {
  clampEnd,
  clampInner,
  clampStart,
  createHistory,
  formatLength,
  formatTime,
  fromView,
  isMac,
  keptLength,
  MIN_OVERLAY_TIME,
  MIN_PIECE,
  newDoc,
  newOverlay,
  overlayName,
  reducePeaks,
  round2,
  rulerLabel,
  samePath,
  rulerStep,
  startPiece,
  storePiece,
  stripTimes,
  toView,
  type AudioTrack,
  type Direction,
  type EditDoc,
  type Overlay,
  type OverlayKind,
  type Piece,
  type Shape,
} from './editorLogic';
import { saveClip } from './saveJob';
import { PreviewMixer, type PreviewTrack } from './previewAudio';
import { SeamlessSkip } from './seamlessSkip';
import { EditorQuestion } from './EditorQuestion';

export interface ClipRef {
  path: string;
  name: string;
}

const LOAD_TIMEOUT_MS = 15000;
/** The shell's event for the window manager's close request (the window stays until we close it). */
const CLOSE_REQUESTED_EVENT = 'close-requested';
const SWATCHES = [0xffffff, 0x000000, 0xff3b30, 0xffcc00, 0x34c759, 0x0a84ff];
const DIRECTIONS: Direction[] = ['top_left', 'top', 'top_right', 'left', 'right', 'bottom_left', 'bottom', 'bottom_right'];
const SHAPES: Shape[] = ['original', 'vertical', 'square', 'wide'];
const RATIO: Record<Shape, number | null> = { original: null, vertical: 9 / 16, square: 1, wide: 21 / 9 };
const hex = (c: number | undefined) => `#${(c ?? 0xffffff).toString(16).padStart(6, '0')}`;
const TRACK_LABELS: Record<string, string> = { Mix: 'clip_editor.track.mix', Game: 'clip_editor.track.game', Microphone: 'clip_editor.track.microphone' };

type Lane = 'clip' | 'picture' | number;

/** The clip editor window: loads the clip it is handed and keeps one edit in memory. */
export function ClipEditorWindow() {
  const [clip, setClip] = useState<ClipRef | null>(null);
  const [session, setSession] = useState(0);
  const state = useRef<{ saving: boolean; dirty: boolean; clip: ClipRef | null }>({ saving: false, dirty: false, clip: null });
  // The open editor's own close question; without a clip the window simply closes.
  const closeRequest = useRef<() => void>(() => void invoke('clip_editor_close').catch((e) => log.error('Could not close the editor', e)));
  useEffect(() => {
    const off = listen(CLOSE_REQUESTED_EVENT, () => closeRequest.current());
    return () => void off.then((f) => f());
  }, []);
  useEffect(() => {
    let got = false;
    const take = (c: ClipRef) => {
      got = true;
      state.current.clip = c;
      setClip(c);
      setSession((n) => n + 1);
    };
    const off = listen<ClipRef>('clip_editor_open', async (e) => {
      const next = e.payload;
      if (!next?.path) return;
      const s = state.current;
      if (s.clip && next.path === s.clip.path) return;
      if (s.saving) {
        toast.info(translate('clip_editor.wait_saving'));
        return;
      }
      if (s.dirty) {
        const ok = await ask<boolean>('clip-switch', (answer) => (
          <EditorQuestion title={translate('clip_editor.switch_title')} text={translate('clip_editor.switch_text', { name: next.name })} confirm={translate('clip_editor.switch')} answer={answer} />
        ));
        if (!ok) return;
      }
      take(next);
    });
    invoke<ClipRef | null>('clip_editor_current').then(
      (c) => {
        if (c && !got) take(c);
      },
      (e) => log.error('Could not read which clip to edit', e),
    );
    return () => void off.then((f) => f());
  }, []);
  return (
    <div className="clip-editor" data-testid="clip-editor">
      {clip ? (
        <Editor
          key={session}
          clip={clip}
          report={(saving, dirty) => void Object.assign(state.current, { saving, dirty })}
          onCloseRequest={(fn) => (closeRequest.current = fn)}
        />
      ) : (
        <WindowTitleBar title="Clip Editor" onClose={() => void invoke('clip_editor_close').catch(() => undefined)} />
      )}
    </div>
  );
}

function Editor({ clip, report, onCloseRequest }: { clip: ClipRef; report(saving: boolean, dirty: boolean): void; onCloseRequest(fn: () => void): void }) {
  const { t } = useTranslation();
  const mac = isMac();
  const videoRef = useRef<HTMLVideoElement>(null);
  // The hidden second copy that takes over for a moment when playback jumps a removed piece.
  const standbyRef = useRef<HTMLVideoElement>(null);
  const mixerRef = useRef<PreviewMixer | null>(null);
  const [duration, setDuration] = useState<number | null>(null);
  const [broken, setBroken] = useState(false);
  const [tracks, setTracks] = useState<AudioTrack[]>([]);
  const [strip, setStrip] = useState<string | null>(null);
  const [doc, setDocState] = useState<EditDoc | null>(null);
  const docRef = useRef<EditDoc | null>(null);
  const history = useRef<ReturnType<typeof createHistory<EditDoc>> | null>(null);
  const [baseline, setBaseline] = useState<string>('');
  const [playhead, setPlayhead] = useState(0);
  const [playing, setPlaying] = useState(false);
  const [piece, setPiece] = useState<Piece | null>(null);
  const [lane, setLane] = useState<Lane>('clip');
  const [chosen, setChosen] = useState<number | null>(null);
  const [saving, setSaving] = useState(false);
  const [progress, setProgress] = useState<number | null>(null);
  const [panels, setPanels] = useState({ tools: true, audio: true, shape: true, timeline: true });
  const [menu, setMenu] = useState<string | null>(null);
  const [layoutKey, setLayoutKey] = useState(0);
  const [preview, setPreview] = useState<'waiting' | 'ready' | 'failed' | null>(null);
  const pointerDown = useRef(false);
  const src = useMemo(() => assetUrl(clip.path), [clip.path]);

  const setDoc = useCallback((d: EditDoc) => {
    docRef.current = d;
    setDocState(d);
  }, []);
  // Rendered about 20 times a second while playing: the document is compared only when it changes.
  const dirty = useMemo(() => !!doc && JSON.stringify(doc) !== baseline, [doc, baseline]);
  useEffect(() => {
    report(saving, dirty);
  }, [saving, dirty, report]);

  // Loading: the metadata within 15 s, or the broken screen.
  useEffect(() => {
    const v = videoRef.current;
    if (!v) return;
    const timer = setTimeout(() => setBroken((b) => b || !Number.isFinite(v.duration) || v.duration <= 0), LOAD_TIMEOUT_MS);
    const loaded = () => {
      if (Number.isFinite(v.duration) && v.duration > 0) {
        clearTimeout(timer);
        const first = newDoc(v.duration);
        history.current = createHistory(first);
        setDoc(first);
        setBaseline(JSON.stringify(first));
        setDuration(v.duration);
      }
    };
    const failed = () => {
      clearTimeout(timer);
      setBroken(true);
    };
    v.addEventListener('loadedmetadata', loaded);
    v.addEventListener('durationchange', loaded);
    v.addEventListener('error', failed);
    if (v.readyState >= 1) loaded();
    return () => {
      clearTimeout(timer);
      v.removeEventListener('loadedmetadata', loaded);
      v.removeEventListener('durationchange', loaded);
      v.removeEventListener('error', failed);
    };
  }, [setDoc]);

  useEffect(() => {
    invoke<{ audioTracks?: AudioTrack[] } | null>('clip_details', { path: clip.path }).then(
      (d) => setTracks(Array.isArray(d?.audioTracks) ? d.audioTracks : []),
      (e) => log.warn('Clip details failed:', e),
    );
  }, [clip.path]);

  // The still strip: 14 frames of 160 × 90 from the middle of 14 equal parts, one JPEG.
  useEffect(() => {
    if (!duration) return;
    let gone = false;
    const v = document.createElement('video');
    // The asset scheme allows the app's origin, so the canvas the frames go to stays readable.
    v.crossOrigin = 'anonymous';
    v.muted = true;
    v.preload = 'auto';
    v.src = src;
    const canvas = document.createElement('canvas');
    canvas.width = 160 * 14;
    canvas.height = 90;
    const g = canvas.getContext('2d');
    const seek = (at: number) =>
      new Promise<void>((resolve, reject) => {
        const failed = () => (v.removeEventListener('seeked', done), reject(new Error('still failed')));
        const done = () => (v.removeEventListener('seeked', done), v.removeEventListener('error', failed), resolve());
        v.addEventListener('seeked', done);
        v.addEventListener('error', failed, { once: true });
        v.currentTime = at;
      });
    (async () => {
      await new Promise((r) => (v.readyState >= 1 ? r(null) : v.addEventListener('loadeddata', () => r(null), { once: true })));
      const times = stripTimes(duration);
      for (let i = 0; i < times.length && !gone; i++) {
        await seek(times[i]);
        g?.drawImage(v, i * 160, 0, 160, 90);
      }
      if (!gone) setStrip(canvas.toDataURL('image/jpeg', 0.7));
    })().catch((e) => log.warn('Still strip failed:', e));
    return () => {
      gone = true;
      v.removeAttribute('src');
      v.load();
    };
  }, [duration, src]);

  // The audio preview of separate tracks, asked once the clip has adjustable tracks.
  const adjustable = tracks.filter((x) => x.adjustable);
  useEffect(() => {
    if (adjustable.length === 0) return;
    let gone = false;
    let asked = false;
    setPreview('waiting');
    const off = listen<{ source?: string; tracks?: PreviewTrack[] }>('clip_audio_preview', (e) => {
      if (asked || (e.payload?.source && !samePath(e.payload.source, clip.path))) return;
      asked = true;
      const tracks = (Array.isArray(e.payload?.tracks) ? e.payload.tracks : []).filter((x) => typeof x?.path === 'string' && Number.isInteger(x?.stream));
      const mixer = new PreviewMixer();
      mixer.load(tracks).then(
        () => {
          if (gone) return mixer.close();
          mixerRef.current = mixer;
          setPreview('ready');
          // From now on the tracks are heard instead of the clip's own mix.
          const v = videoRef.current;
          const d = docRef.current;
          if (v) {
            v.muted = true;
            if (!v.paused && d) mixer.play(v.currentTime, d);
          }
        },
        (err) => {
          if (gone) return;
          log.warn('Could not load the preview audio', err);
          setPreview('failed');
        },
      );
    });
    invoke('clip_prepare_preview', { path: clip.path }).catch(() => !gone && setPreview('failed'));
    return () => {
      gone = true;
      void off.then((f) => f());
      mixerRef.current?.close();
      mixerRef.current = null;
    };
  }, [adjustable.length, clip.path]);

  // Undo history: a change is recorded once no pointer is held and no text field has the focus.
  const textFocused = () => {
    const a = document.activeElement;
    return !!a && (a.tagName === 'TEXTAREA' || (a.tagName === 'INPUT' && ['text', 'search', ''].includes((a as HTMLInputElement).type)));
  };
  const record = useCallback(() => {
    const d = docRef.current;
    const h = history.current;
    if (!d || !h || d === h.present || pointerDown.current || textFocused()) return;
    h.push(d);
  }, []);
  useEffect(() => {
    record();
  }, [doc, record]);
  useEffect(() => {
    const down = () => (pointerDown.current = true);
    const up = () => {
      pointerDown.current = false;
      record();
    };
    const out = () => setTimeout(record, 0);
    window.addEventListener('pointerdown', down, true);
    window.addEventListener('pointerup', up, true);
    window.addEventListener('focusout', out, true);
    return () => {
      window.removeEventListener('pointerdown', down, true);
      window.removeEventListener('pointerup', up, true);
      window.removeEventListener('focusout', out, true);
    };
  }, [record]);
  const undo = () => {
    const d = history.current?.undo();
    if (d) setDoc(d);
  };
  const redo = () => {
    const d = history.current?.redo();
    if (d) setDoc(d);
  };

  const kept = doc ? keptLength(doc) : 0;
  const canSave = !!doc && !saving && kept >= 0.5 - 1e-9;

  const save = async () => {
    if (!doc || !canSave) return;
    setSaving(true);
    setProgress(null);
    const saved = doc;
    const outcome = await saveClip(clip.path, saved, tracks, setProgress);
    setSaving(false);
    setProgress(null);
    if (outcome.ok) {
      setBaseline(JSON.stringify(saved));
      toast.success(t('clip_editor.saved'));
    } else toast.error(outcome.message);
  };

  const requestClose = async () => {
    if (saving || useModalStore.getState().modals.some((m) => m.id === 'clip-close')) return;
    if (dirty) {
      const ok = await ask<boolean>('clip-close', (answer) => (
        <EditorQuestion title={t('clip_editor.close_title')} text={t('clip_editor.close_text')} confirm={t('clip_editor.discard')} answer={answer} />
      ));
      if (!ok) {
        void emit('clip_editor_stayed').catch(() => undefined);
        return;
      }
    }
    void invoke('clip_editor_close').catch((e) => log.error('Could not close the editor', e));
  };
  // The window manager's close request asks the same question as the close button.
  onCloseRequest(() => void requestClose());

  // Lanes and their ranges.
  const laneRange = (l: Lane): { start: number; end: number } => {
    if (!doc) return { start: 0, end: 0 };
    if (l === 'picture') return { start: doc.picture.start ?? doc.start, end: doc.picture.end ?? doc.end };
    if (typeof l === 'number') return { start: doc.windows[l]?.start ?? doc.start, end: doc.windows[l]?.end ?? doc.end };
    return { start: doc.start, end: doc.end };
  };
  const hint = () => toast.info(t('clip_editor.keep_some'));
  const cut = () => {
    if (!doc || mac) return;
    if (piece) {
      setPiece(null);
      return;
    }
    // A piece that could never be removed (too little would stay) is not started at all.
    const range = laneRange(lane);
    const p = startPiece(playhead, kept, range);
    if (!p || !storePiece(laneList(lane), p, range).ok) return hint();
    setPiece(p);
  };
  const laneList = (l: Lane): Piece[] => (!doc ? [] : l === 'clip' ? doc.cuts.removed : l === 'picture' ? doc.cuts.blanked : (doc.cuts.muted[l] ?? []));
  const removePiece = () => {
    if (!doc || !piece) return;
    const r = storePiece(laneList(lane), piece, laneRange(lane));
    if (!r.ok) return hint();
    const cuts = { ...doc.cuts, muted: { ...doc.cuts.muted } };
    if (lane === 'clip') cuts.removed = r.pieces;
    else if (lane === 'picture') cuts.blanked = r.pieces;
    else cuts.muted[lane] = r.pieces;
    setDoc({ ...doc, cuts });
    setPiece(null);
  };
  const putBack = (which: 'removed' | 'blanked' | number, index: number) => {
    if (!doc) return;
    const cuts = { ...doc.cuts, muted: { ...doc.cuts.muted } };
    if (which === 'removed') cuts.removed = cuts.removed.filter((_, i) => i !== index);
    else if (which === 'blanked') cuts.blanked = cuts.blanked.filter((_, i) => i !== index);
    else cuts.muted[which] = (cuts.muted[which] ?? []).filter((_, i) => i !== index);
    setDoc({ ...doc, cuts });
  };

  const addOverlay = (kind: OverlayKind) => {
    if (!doc || mac) return;
    const overlays = [...doc.overlays, newOverlay(kind, doc)];
    setDoc({ ...doc, overlays });
    setChosen(overlays.length - 1);
  };
  const changeOverlay = (i: number, o: Partial<Overlay>) => {
    const d = docRef.current;
    if (!d) return;
    setDoc({ ...d, overlays: d.overlays.map((x, n) => (n === i ? { ...x, ...o } : x)) });
  };
  const removeOverlay = (i: number) => {
    if (!doc) return;
    setDoc({ ...doc, overlays: doc.overlays.filter((_, n) => n !== i) });
    setChosen(null);
  };

  const toggleSeparate = () => {
    if (!doc) return;
    if (!doc.separate) setDoc({ ...doc, separate: true, picture: { start: round2(doc.start), end: round2(doc.end) }, start: 0, end: duration ?? doc.end });
    else setDoc({ ...doc, separate: false, start: doc.picture.start ?? doc.start, end: doc.picture.end ?? doc.end, picture: { start: null, end: null }, windows: {} });
  };

  // Playback: from the start when at the end, stops at the end, jumps removed pieces with the
  // hidden copy's help, and plays the separate tracks (once decoded) with their volumes.
  const skipRef = useRef<SeamlessSkip | null>(null);
  const skipper = () => {
    const v = videoRef.current;
    if (v && (!skipRef.current || skipRef.current.main !== v)) skipRef.current = new SeamlessSkip(v, standbyRef.current);
    return skipRef.current;
  };
  const stopped = () => {
    const v = videoRef.current;
    setPlaying(false);
    mixerRef.current?.stop();
    if (v) setPlayhead(v.currentTime);
  };
  const seek = (tm: number) => {
    const v = videoRef.current;
    const skip = skipper();
    const wasPlaying = playing;
    if (skip?.active) {
      skip.handBack(false);
      if (wasPlaying) void v?.play().catch(() => undefined);
    }
    skip?.reset();
    if (v) v.currentTime = tm;
    setPlayhead(tm);
  };
  const togglePlay = () => {
    const v = videoRef.current;
    if (!v || !doc) return;
    if (playing) {
      const skip = skipper();
      if (skip?.active) {
        // The main video is already paused behind the hidden copy: no pause event comes.
        skip.handBack(false);
        stopped();
      } else v.pause();
      return;
    }
    if (v.currentTime >= doc.end - 1 / 60 || v.currentTime < doc.start) v.currentTime = doc.start;
    v.play().catch((e) => log.warn(`[ClipPreview] play() was refused: ${errorText(e)}`));
  };
  useEffect(() => {
    const v = videoRef.current;
    if (!v) return;
    let last = 0;
    let frame = 0;
    const tick = () => {
      const d = docRef.current;
      const skip = skipper();
      if (d && skip) {
        const stepped = skip.step(d.cuts.removed, d.end);
        const jumped = stepped.jumped;
        let time = stepped.time;
        if (jumped) standbyRef.current?.setAttribute('data-takeovers', String(skip.count));
        if (time >= d.end) {
          if (skip.active) skip.handBack(false);
          v.pause();
          v.currentTime = d.end;
          time = d.end;
          stopped();
        }
        const mixer = mixerRef.current;
        if (mixer?.ready) {
          v.muted = true;
          if (jumped) mixer.play(time, d);
          else mixer.follow(d, time);
        } else {
          // The original mix: silenced stretches of the whole mix mute the picture's sound.
          v.muted = Object.values(d.cuts.muted)[0]?.some((p) => time >= p.startSeconds && time < p.endSeconds) ?? false;
        }
        if (performance.now() - last >= 50 || jumped) {
          last = performance.now();
          setPlayhead(time);
        }
      }
      if (!v.paused || skip?.active) frame = requestAnimationFrame(tick);
    };
    const play = () => {
      setPlaying(true);
      const d = docRef.current;
      const mixer = mixerRef.current;
      // After a takeover the tracks already play on: they only have to be in step.
      if (d && mixer) {
        if (mixer.position() === null) mixer.play(v.currentTime, d);
        else mixer.follow(d, v.currentTime);
      }
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(tick);
    };
    const pause = () => {
      // Paused on purpose behind the hidden copy during a jump: playback goes on.
      if (skipRef.current?.active) return;
      cancelAnimationFrame(frame);
      stopped();
    };
    v.addEventListener('play', play);
    v.addEventListener('pause', pause);
    return () => {
      cancelAnimationFrame(frame);
      v.removeEventListener('play', play);
      v.removeEventListener('pause', pause);
    };
  }, []);

  // Keys of the whole window: one listener for the window's life, calling this render's handler.
  const tabbed = useRef(false);
  const keyHandler = useRef<(e: KeyboardEvent) => void>(() => undefined);
  keyHandler.current = (e: KeyboardEvent) => {
    if (e.key === 'Tab') tabbed.current = true;
    const modal = useModalStore.getState().modals.length > 0;
    const typing = textFocused();
    const ctrl = e.ctrlKey || e.metaKey;
    if (ctrl && e.key.toLowerCase() === 's') {
      e.preventDefault();
      void save();
      return;
    }
    if (modal || typing) return;
    if (ctrl && !saving && (e.key.toLowerCase() === 'y' || (e.key.toLowerCase() === 'z' && e.shiftKey))) {
      e.preventDefault();
      redo();
      return;
    }
    if (ctrl && !saving && e.key.toLowerCase() === 'z') {
      e.preventDefault();
      undo();
      return;
    }
    if (e.key === ' ' && !tabbed.current) {
      e.preventDefault();
      togglePlay();
    } else if (e.key.toLowerCase() === 's' && !ctrl) cut();
    else if (e.key === 'Delete' || e.key === 'Backspace') {
      if (piece) removePiece();
      else if (chosen !== null) removeOverlay(chosen);
    } else if (e.key === 'Escape' && !menu) {
      // With a menu open, Escape is the menu's (its dismissal closes it): the selection stays.
      if (piece) setPiece(null);
      else setChosen(null);
    }
  };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => keyHandler.current(e);
    const onPointer = () => (tabbed.current = false);
    window.addEventListener('keydown', onKey);
    window.addEventListener('pointerdown', onPointer);
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('pointerdown', onPointer);
    };
  }, []);
  // An open menu closes on a press outside the menu bar or on Escape.
  const menusRef = useRef<HTMLDivElement>(null);
  useDismiss(menusRef, () => setMenu(null), menu !== null);

  const columns = useDefaultLayout({ id: 'clip-editor-columns', storage: localStorage, onlySaveAfterUserInteractions: true });
  const rows = useDefaultLayout({ id: 'clip-editor-rows', storage: localStorage, onlySaveAfterUserInteractions: true });
  const resetLayout = () => {
    for (const k of Object.keys(localStorage)) if (k.includes('clip-editor-columns') || k.includes('clip-editor-rows')) localStorage.removeItem(k);
    setLayoutKey((n) => n + 1);
  };

  if (broken)
    return (
      <>
        <WindowTitleBar title="Clip Editor" subtitle={clip.name} onClose={() => void requestClose()} />
        <div className="clip-broken col gap" data-testid="clip-broken">
          <p>{t('clip_editor.broken')}</p>
          <button className="btn btn-accent" onClick={() => void invoke('clip_editor_close').catch(() => undefined)}>
            {t('clip_editor.close')}
          </button>
        </div>
        <video ref={videoRef} src={src} preload="metadata" hidden />
      </>
    );

  const menus = (
    <div className="clip-menus row" data-no-drag ref={menusRef}>
      {(
        [
          ['file', t('clip_editor.file')],
          ['edit', t('clip_editor.edit')],
          ['view', t('clip_editor.view')],
          ['help', t('clip_editor.help')],
        ] as const
      ).map(([id, label]) => (
        <div key={id} className="popover-anchor">
          <button className="titlebar-menu" aria-expanded={menu === id} onClick={() => setMenu(menu === id ? null : id)}>
            {label}
          </button>
          {menu === id && (
            <div className="popover" role="menu" onClick={() => setMenu(null)}>
              {id === 'file' && (
                <>
                  <button role="menuitem" className="menu-item" disabled={!canSave} onClick={() => void save()}>
                    {t('clip_editor.save')} <span className="dim small">Ctrl+S</span>
                  </button>
                  <button role="menuitem" className="menu-item" onClick={() => void invoke('clip_reveal', { path: clip.path }).catch((e) => toast.error(errorText(e)))}>
                    {t('clip_editor.show_in_folder')}
                  </button>
                  <button role="menuitem" className="menu-item" onClick={() => void requestClose()}>
                    {t('clip_editor.close')}
                  </button>
                </>
              )}
              {id === 'edit' && (
                <>
                  <button role="menuitem" className="menu-item" onClick={undo}>
                    {t('clip_editor.undo')} <span className="dim small">Ctrl+Z</span>
                  </button>
                  <button role="menuitem" className="menu-item" onClick={redo}>
                    {t('clip_editor.redo')} <span className="dim small">Ctrl+Y</span>
                  </button>
                  {!mac && (
                    <button role="menuitem" className="menu-item" onClick={cut}>
                      {t('clip_editor.cut')} <span className="dim small">S</span>
                    </button>
                  )}
                </>
              )}
              {id === 'view' && (
                <>
                  {(mac ? (['audio'] as const) : (['tools', 'audio', 'shape'] as const)).map((p) => (
                    <button key={p} role="menuitemcheckbox" aria-checked={panels[p]} className="menu-item" onClick={() => setPanels({ ...panels, [p]: !panels[p] })}>
                      {t(`clip_editor.${p}`)} {panels[p] && '✓'}
                    </button>
                  ))}
                  <button role="menuitemcheckbox" aria-checked={panels.timeline} className="menu-item" onClick={() => setPanels({ ...panels, timeline: !panels.timeline })}>
                    {t('clip_editor.show_timeline')} {panels.timeline && '✓'}
                  </button>
                  <button role="menuitem" className="menu-item" onClick={resetLayout}>
                    {t('clip_editor.reset_layout')}
                  </button>
                </>
              )}
              {id === 'help' && (
                <button role="menuitem" className="menu-item" onClick={() => void ask<boolean>('clip-help', (answer) => <HowItWorks answer={answer} />)}>
                  {t('clip_editor.how')}
                </button>
              )}
            </div>
          )}
        </div>
      ))}
    </div>
  );

  return (
    <>
      <WindowTitleBar title="Clip Editor" subtitle={clip.name} extra={menus} closeDisabled={saving} onClose={() => void requestClose()} />
      {saving && (
        <div className={`clip-progress${progress === null ? ' pulsing' : ''}`} data-testid="clip-progress">
          <div style={{ width: `${Math.max(2, Math.round((progress ?? 0) * 100))}%` }} />
        </div>
      )}
      <Group key={`rows-${layoutKey}`} orientation="vertical" id="clip-editor-rows" className="clip-rows" defaultLayout={rows.defaultLayout} onLayoutChanged={rows.onLayoutChanged}>
        <Panel id="main" minSize="240px">
          <Group key={`cols-${layoutKey}`} orientation="horizontal" id="clip-editor-columns" defaultLayout={columns.defaultLayout} onLayoutChanged={columns.onLayoutChanged}>
            <Panel id="tools" defaultSize="256px" minSize="220px" maxSize="420px">
              <div className="clip-side col gap">
                {mac && (
                  <div className="warn-box small">
                    <strong>{t('clip_editor.mac_soon')}</strong>
                    <p>{t('clip_editor.mac_soon_text')}</p>
                  </div>
                )}
                {!mac && panels.tools && (
                  <section>
                    <h4>{t('clip_editor.tools')}</h4>
                    <div className="row gap wrap">
                      {(
                        [
                          ['blur', <Droplets key="b" size={14} />],
                          ['box', <Box key="x" size={14} />],
                          ['arrow', <ArrowUpRight key="a" size={14} />],
                          ['text', <Type key="t" size={14} />],
                        ] as const
                      ).map(([kind, icon]) => (
                        <button key={kind} className="btn btn-ghost btn-sm" disabled={!doc} onClick={() => addOverlay(kind)}>
                          {icon} {t(`clip_editor.tool_${kind}`)}
                        </button>
                      ))}
                    </div>
                    {doc && doc.overlays.length > 0 && (
                      <ul className="clip-overlay-list small">
                        {doc.overlays.map((_, i) => (
                          <li key={i}>
                            <button className={`link-btn${chosen === i ? ' on' : ''}`} onClick={() => setChosen(i)}>
                              {overlayName(doc.overlays, i)}
                            </button>
                          </li>
                        ))}
                      </ul>
                    )}
                  </section>
                )}
                {!mac && panels.shape && doc && (
                  <section>
                    <h4>{t('clip_editor.shape')}</h4>
                    <div className="row gap wrap" role="radiogroup">
                      {SHAPES.map((s) => (
                        <button key={s} role="radio" aria-checked={doc.shape === s} className={`chip${doc.shape === s ? ' on' : ''}`} onClick={() => setDoc({ ...doc, shape: s })}>
                          {t(`clip_editor.shape_${s}`)}
                        </button>
                      ))}
                    </div>
                  </section>
                )}
                {panels.audio && doc && <AudioPanel doc={doc} tracks={tracks} preview={preview} setDoc={setDoc} />}
              </div>
            </Panel>
            <Separator className="clip-sep" />
            <Panel id="picture" minSize="30%">
              <Picture
                videoRef={videoRef}
                standbyRef={standbyRef}
                src={src}
                doc={doc}
                playhead={playhead}
                chosen={chosen}
                setChosen={setChosen}
                change={changeOverlay}
                loading={!doc}
              />
            </Panel>
            {chosen !== null && doc?.overlays[chosen] && (
              <>
                <Separator className="clip-sep" />
                <Panel id="inspector" defaultSize="288px" minSize="240px" maxSize="460px">
                  <Inspector o={doc.overlays[chosen]} name={overlayName(doc.overlays, chosen)} change={(o) => changeOverlay(chosen, o)} remove={() => removeOverlay(chosen)} />
                </Panel>
              </>
            )}
          </Group>
        </Panel>
        <Separator className="clip-sep horizontal" />
        <Panel id="timeline" defaultSize="256px" minSize={panels.timeline ? '192px' : '46px'} maxSize="60%" collapsible collapsedSize="46px">
          {doc && duration ? (
            <Timeline
              doc={doc}
              setDoc={setDoc}
              duration={duration}
              tracks={tracks}
              strip={strip}
              playhead={playhead}
              seek={seek}
              playing={playing}
              togglePlay={togglePlay}
              piece={piece}
              setPiece={setPiece}
              lane={lane}
              setLane={setLane}
              cut={cut}
              removePiece={removePiece}
              putBack={putBack}
              toggleSeparate={toggleSeparate}
              canSave={canSave}
              save={() => void save()}
              saving={saving}
              collapsed={!panels.timeline}
              mac={mac}
              chosen={chosen}
              changeOverlay={changeOverlay}
            />
          ) : (
            <div />
          )}
        </Panel>
      </Group>
    </>
  );
}

function HowItWorks({ answer }: { answer(ok: boolean): void }) {
  const { t } = useTranslation();
  return (
    <EditorQuestion title={t('clip_editor.how')} confirm={t('clip_editor.got_it')} answer={answer} text={[1, 2, 3, 4].map((n) => t(`clip_editor.how_${n}`)).join('\n')} single />
  );
}

function AudioPanel({ doc, tracks, preview, setDoc }: { doc: EditDoc; tracks: AudioTrack[]; preview: string | null; setDoc(d: EditDoc): void }) {
  const { t } = useTranslation();
  const adjustable = tracks.filter((x) => x.adjustable);
  const changed = adjustable.some((x) => (doc.volumes[x.stream] ?? 100) !== 100) || doc.separate;
  const setVolume = (stream: number, v: number) => setDoc({ ...doc, volumes: { ...doc.volumes, [stream]: v } });
  return (
    <section>
      <h4>{t('clip_editor.audio')}</h4>
      {adjustable.length === 0 ? (
        <p className="dim small">{t('clip_editor.no_tracks')}</p>
      ) : (
        <>
          {adjustable.map((x) => {
            const v = doc.volumes[x.stream] ?? 100;
            return (
              <div key={x.stream} className="row gap small">
                <button className="icon-btn" aria-label={t('clip_editor.mute')} onClick={() => setVolume(x.stream, v === 0 ? 100 : 0)}>
                  {v === 0 ? <VolumeX size={14} /> : <Volume2 size={14} />}
                </button>
                <span className="clip-track-name">{TRACK_LABELS[x.label] ? t(TRACK_LABELS[x.label]) : x.label}</span>
                <input type="range" aria-label={x.label} min={0} max={200} step={5} value={v} list="clip-volume-marks" onChange={(e) => setVolume(x.stream, Number(e.target.value))} />
                <span>{v} %</span>
              </div>
            );
          })}
          <datalist id="clip-volume-marks">
            <option value={100} />
          </datalist>
          <p className="dim small">
            {preview === 'ready' ? t('clip_editor.preview_follows') : preview === 'waiting' ? t('clip_editor.preview_waiting') : changed ? t('clip_editor.preview_mixed') : t('clip_editor.preview_untouched')}
          </p>
        </>
      )}
    </section>
  );
}

/** The arrow's shaft and head in a box of w × h units, drawn as the engine draws it. */
export function arrowPoints(w: number, h: number, thickness: number, towards: Direction) {
  const small = Math.min(w, h);
  const r = Math.min(Math.max(thickness, 1), Math.max(1, small));
  const L = Math.min(Math.max(0.3 * small, 3 * r), small / 2);
  const half = 0.6 * L;
  const dx = towards.includes('right') ? 1 : towards.includes('left') ? -1 : 0;
  const dy = towards.startsWith('bottom') ? 1 : towards.startsWith('top') ? -1 : 0;
  const axis = (d: number, size: number) =>
    d === 1 ? [0, Math.max(size - 1 - 0.6 * L, 0)] : d === -1 ? [size - 1, Math.min(0.6 * L, size - 1)] : [(size - 1) / 2, (size - 1) / 2];
  const [tx, px] = axis(dx, w);
  const [ty, py] = axis(dy, h);
  const len = Math.hypot(px - tx, py - ty) || 1;
  const ux = (px - tx) / len;
  const uy = (py - ty) / len;
  const back = Math.min(L, len);
  const nx = px - ux * back;
  const ny = py - uy * back;
  const s = (x: number, y: number) => [x + 0.5, y + 0.5] as const;
  return { tail: s(tx, ty), neck: s(nx, ny), tip: s(px, py), left: s(nx - uy * half, ny + ux * half), right: s(nx + uy * half, ny - ux * half), r };
}

interface PictureProps {
  videoRef: React.RefObject<HTMLVideoElement | null>;
  standbyRef: React.RefObject<HTMLVideoElement | null>;
  src: string;
  doc: EditDoc | null;
  playhead: number;
  chosen: number | null;
  setChosen(i: number | null): void;
  change(i: number, o: Partial<Overlay>): void;
  loading: boolean;
}

function Picture({ videoRef, standbyRef, src, doc, playhead, chosen, setChosen, change, loading }: PictureProps) {
  const { t } = useTranslation();
  const boxRef = useRef<HTMLDivElement>(null);
  const [rect, setRect] = useState({ left: 0, top: 0, width: 0, height: 0 });
  useEffect(() => {
    const el = boxRef.current;
    const v = videoRef.current;
    if (!el || !v) return;
    const measure = () => {
      const W = el.clientWidth;
      const H = el.clientHeight;
      const ratio = v.videoWidth && v.videoHeight ? v.videoWidth / v.videoHeight : 16 / 9;
      const width = Math.min(W, H * ratio);
      const height = width / ratio;
      setRect({ left: (W - width) / 2, top: (H - height) / 2, width, height });
    };
    measure();
    const ro = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(measure) : null;
    ro?.observe(el);
    v.addEventListener('loadedmetadata', measure);
    return () => {
      ro?.disconnect();
      v.removeEventListener('loadedmetadata', measure);
    };
  }, [videoRef]);
  const blanked = doc?.cuts.blanked.some((p) => playhead >= p.startSeconds && playhead < p.endSeconds) ?? false;
  const drag = (e: ReactPointerEvent, i: number, mode: 'move' | 'resize') => {
    if (!doc) return;
    e.stopPropagation();
    e.preventDefault();
    setChosen(i);
    const o0 = doc.overlays[i];
    const x0 = e.clientX;
    const y0 = e.clientY;
    const move = (ev: PointerEvent) => {
      const dx = (ev.clientX - x0) / rect.width;
      const dy = (ev.clientY - y0) / rect.height;
      if (mode === 'move') change(i, { left: Math.min(1 - o0.width, Math.max(0, o0.left + dx)), top: Math.min(1 - o0.height, Math.max(0, o0.top + dy)) });
      else {
        // Past the opposite edge the box flips (and an arrow's direction with it).
        let w = o0.width + dx;
        let h = o0.height + dy;
        let left = o0.left;
        let top = o0.top;
        let towards = o0.towards;
        if (w < 0) {
          left = o0.left + w;
          w = -w;
          towards = towards?.replace(/left|right/, (m) => (m === 'left' ? 'right' : 'left')) as Direction | undefined;
        }
        if (h < 0) {
          top = o0.top + h;
          h = -h;
          towards = towards?.replace(/top|bottom/, (m) => (m === 'top' ? 'bottom' : 'top')) as Direction | undefined;
        }
        left = Math.max(0, left);
        top = Math.max(0, top);
        change(i, { left, top, width: Math.max(0.05, Math.min(1 - left, w)), height: Math.max(0.05, Math.min(1 - top, h)), towards });
      }
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };
  const ratio = doc ? RATIO[doc.shape] : null;
  let frame: { left: number; top: number; width: number; height: number } | null = null;
  if (ratio) {
    const wide = rect.width / rect.height > ratio;
    const width = wide ? rect.height * ratio : rect.width;
    const height = wide ? rect.height : rect.width / ratio;
    frame = { left: (rect.width - width) / 2, top: (rect.height - height) / 2, width, height };
  }
  return (
    <div className="clip-picture" ref={boxRef} onPointerDown={() => setChosen(null)}>
      <video ref={videoRef} src={src} preload="auto" playsInline data-testid="clip-video" />
      <video ref={standbyRef} src={src} preload="auto" playsInline muted aria-hidden style={{ visibility: 'hidden' }} data-testid="clip-video-standby" />
      {loading && (
        <div className="clip-loading">
          <span className="spinner" /> {t('clip_editor.loading')}
        </div>
      )}
      <div className="clip-layer" style={{ left: rect.left, top: rect.top, width: rect.width, height: rect.height }}>
        {blanked && <div className="clip-blank" />}
        {frame && (
          <div className="clip-shape" style={{ left: frame.left, top: frame.top, width: frame.width, height: frame.height }} data-testid="clip-shape-frame" />
        )}
        {doc?.overlays.map((o, i) => {
          const active = playhead >= o.startSeconds && playhead <= o.endSeconds;
          const unit = rect.height / 1080;
          const style = { left: `${o.left * 100}%`, top: `${o.top * 100}%`, width: `${o.width * 100}%`, height: `${o.height * 100}%` };
          const strength = Math.min(64, Math.max(1, Math.round(o.strength ?? 12)));
          const wU = (o.width * rect.width) / unit;
          const hU = (o.height * rect.height) / unit;
          const a = o.kind === 'arrow' && wU > 0 && hU > 0 ? arrowPoints(wU, hU, o.thickness ?? 6, o.towards ?? 'bottom_right') : null;
          return (
            <div
              key={i}
              className={`clip-ov clip-ov-${o.kind}${chosen === i ? ' chosen' : ''}${active ? '' : ' faded'}${o.kind === 'text' && !(o.content ?? '').trim() ? ' empty' : ''}`}
              style={{
                ...style,
                background: o.kind === 'box' ? hex(o.colour) : undefined,
                backdropFilter: o.kind === 'blur' ? `blur(${Math.sqrt(strength * (strength + 1)) * unit}px)` : undefined,
              }}
              data-testid={`clip-overlay-${i}`}
              onPointerDown={(e) => drag(e, i, 'move')}
            >
              {o.kind === 'text' && (
                <div
                  className="clip-ov-text"
                  style={{
                    color: hex(o.colour),
                    fontSize: (o.size ?? 48) * unit,
                    textAlign: o.align ?? 'center',
                    justifyContent: o.vertical === 'top' ? 'flex-start' : o.vertical === 'bottom' ? 'flex-end' : 'center',
                  }}
                >
                  <span>{o.content}</span>
                </div>
              )}
              {a && (
                <svg viewBox={`0 0 ${wU} ${hU}`} preserveAspectRatio="none" width="100%" height="100%">
                  <line x1={a.tail[0]} y1={a.tail[1]} x2={a.neck[0]} y2={a.neck[1]} stroke={hex(o.colour)} strokeWidth={a.r} />
                  <polygon points={[a.tip, a.left, a.right].map((p) => p.join(',')).join(' ')} fill={hex(o.colour)} />
                </svg>
              )}
              {chosen === i && <span className="clip-ov-handle" onPointerDown={(e) => drag(e, i, 'resize')} />}
            </div>
          );
        })}
      </div>
    </div>
  );
}

function Inspector({ o, name, change, remove }: { o: Overlay; name: string; change(o: Partial<Overlay>): void; remove(): void }) {
  const { t } = useTranslation();
  const colours = (
    <div className="row gap wrap">
      {SWATCHES.map((c) => (
        <button key={c} className={`swatch${o.colour === c ? ' on' : ''}`} aria-label={hex(c)} style={{ background: hex(c) }} onClick={() => change({ colour: c })} />
      ))}
      <input type="color" aria-label={t('clip_editor.colour')} value={hex(o.colour)} onChange={(e) => change({ colour: parseInt(e.target.value.slice(1), 16) })} />
      <input
        className="clip-hex"
        aria-label="hex"
        defaultValue={hex(o.colour).slice(1)}
        key={o.colour}
        onBlur={(e) => /^[0-9a-f]{6}$/i.test(e.target.value) && change({ colour: parseInt(e.target.value, 16) })}
      />
    </div>
  );
  return (
    <div className="clip-inspector col gap" data-testid="clip-inspector">
      <h4>{name}</h4>
      {o.kind === 'blur' && (
        <label className="col small">
          {t('clip_editor.strength')}
          <input type="range" min={1} max={64} value={o.strength ?? 12} onChange={(e) => change({ strength: Number(e.target.value) })} />
        </label>
      )}
      {(o.kind === 'box' || o.kind === 'arrow' || o.kind === 'text') && (
        <div className="col small">
          {t('clip_editor.colour')}
          {colours}
        </div>
      )}
      {o.kind === 'arrow' && (
        <>
          <label className="col small">
            {t('clip_editor.thickness')}
            <input type="range" min={1} max={32} value={o.thickness ?? 6} onChange={(e) => change({ thickness: Number(e.target.value) })} />
          </label>
          <label className="col small">
            {t('clip_editor.direction')}
            <select value={o.towards} onChange={(e) => change({ towards: e.target.value as Direction })}>
              {DIRECTIONS.map((d) => (
                <option key={d} value={d}>
                  {d.replace('_', ' ')}
                </option>
              ))}
            </select>
          </label>
        </>
      )}
      {o.kind === 'text' && (
        <>
          <label className="col small">
            {t('clip_editor.text')}
            <input type="text" value={o.content ?? ''} onChange={(e) => change({ content: e.target.value })} data-testid="clip-text-field" />
          </label>
          {!(o.content ?? '').trim() && <span className="warn-text small">{t('clip_editor.empty_text')}</span>}
          <div className="col small">
            {t('clip_editor.position')}
            <div className="clip-grid3">
              {(['top', 'center', 'bottom'] as const).flatMap((v) =>
                (['left', 'center', 'right'] as const).map((a) => (
                  <button key={`${v}-${a}`} aria-label={`${v} ${a}`} className={`chip${o.vertical === v && o.align === a ? ' on' : ''}`} onClick={() => change({ vertical: v, align: a })} />
                )),
              )}
            </div>
          </div>
          <label className="col small">
            {t('clip_editor.text_size')}
            <input type="range" min={8} max={240} value={o.size ?? 48} onChange={(e) => change({ size: Number(e.target.value) })} />
          </label>
        </>
      )}
      <button className="btn btn-ghost btn-sm" onClick={remove}>
        <Trash2 size={13} /> {t('clip_editor.remove_overlay')}
      </button>
    </div>
  );
}

interface TimelineProps {
  doc: EditDoc;
  setDoc(d: EditDoc): void;
  duration: number;
  tracks: AudioTrack[];
  strip: string | null;
  playhead: number;
  seek(t: number): void;
  playing: boolean;
  togglePlay(): void;
  piece: Piece | null;
  setPiece(p: Piece | null): void;
  lane: Lane;
  setLane(l: Lane): void;
  cut(): void;
  removePiece(): void;
  putBack(which: 'removed' | 'blanked' | number, index: number): void;
  toggleSeparate(): void;
  canSave: boolean;
  save(): void;
  saving: boolean;
  collapsed: boolean;
  mac: boolean;
  chosen: number | null;
  changeOverlay(i: number, o: Partial<Overlay>): void;
}

function Timeline(p: TimelineProps) {
  const { t } = useTranslation();
  const { doc } = p;
  const ref = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(800);
  const [active, setActive] = useState<string | null>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => setWidth(el.clientWidth || 800);
    measure();
    const ro = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(measure) : null;
    ro?.observe(el);
    return () => ro?.disconnect();
  }, []);
  // The waveforms' columns, reduced once per loaded set of tracks rather than on every frame of playback.
  const waves = useMemo(() => p.tracks.map((tr) => reducePeaks(tr.peaks ?? [])), [p.tracks]);
  // The view is the whole clip without its removed pieces.
  const removed = doc.cuts.removed;
  const viewSpan = p.duration - removed.reduce((s, x) => s + x.endSeconds - x.startSeconds, 0);
  const x = (tm: number) => (toView(tm, removed) / viewSpan) * width;
  const tAt = (px: number) => fromView(Math.min(viewSpan, Math.max(0, (px / width) * viewSpan)), removed);
  const { step, minor } = rulerStep(viewSpan);
  const ticks: number[] = [];
  for (let v = 0; v <= viewSpan + 1e-9; v += step) ticks.push(v);
  let lastLabel = -Infinity;

  const dragHandle = (id: string, e: ReactPointerEvent, apply: (tm: number) => void) => {
    e.stopPropagation();
    e.preventDefault();
    setActive(id);
    const box = ref.current!.getBoundingClientRect();
    const move = (ev: PointerEvent) => apply(tAt(ev.clientX - box.left));
    const up = () => {
      setActive(null);
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };
  const keyHandle = (e: React.KeyboardEvent, value: number, apply: (tm: number) => void) => {
    const d = e.shiftKey ? 1 : 0.1;
    if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
    e.preventDefault();
    apply(e.key === 'ArrowLeft' ? value - d : value + d);
  };
  const setStart = (v: number) => p.setDoc({ ...doc, start: clampStart(v, doc.end) });
  const setEnd = (v: number) => p.setDoc({ ...doc, end: clampEnd(v, doc.start, p.duration) });
  const handle = (id: string, value: number, apply: (tm: number) => void) => (
    <span
      className="clip-handle"
      role="slider"
      tabIndex={0}
      aria-label={id}
      aria-valuenow={round2(value)}
      style={{ left: x(value) }}
      onPointerDown={(e) => dragHandle(id, e, apply)}
      onKeyDown={(e) => keyHandle(e, value, apply)}
      onFocus={() => setActive(id)}
      onBlur={() => setActive(null)}
    >
      {active === id && <span className="clip-handle-time">{formatTime(value)}</span>}
    </span>
  );
  const piecesOf = (list: Piece[], which: 'removed' | 'blanked' | number) =>
    list.map((pc, i) => (
      <span key={`${which}-${i}`} className="clip-piece stored" style={{ left: x(pc.startSeconds), width: Math.max(2, x(pc.endSeconds) - x(pc.startSeconds)) }}>
        <button className="icon-btn" aria-label={t('clip_editor.put_back')} title={t('clip_editor.put_back')} onClick={() => p.putBack(which, i)}>
          <Undo2 size={11} />
        </button>
      </span>
    ));
  const pendingPiece = (l: Lane) =>
    p.piece && p.lane === l ? (
      <span
        className="clip-piece pending"
        data-testid="clip-piece"
        style={{ left: x(p.piece.startSeconds), width: Math.max(2, x(p.piece.endSeconds) - x(p.piece.startSeconds)) }}
        onPointerDown={(e) => {
          const pc = p.piece!;
          const len = pc.endSeconds - pc.startSeconds;
          const box = ref.current!.getBoundingClientRect();
          const grab = tAt(e.clientX - box.left) - pc.startSeconds;
          const range = l === 'clip' ? { start: doc.start, end: doc.end } : l === 'picture' ? { start: doc.picture.start ?? doc.start, end: doc.picture.end ?? doc.end } : { start: doc.windows[l]?.start ?? doc.start, end: doc.windows[l]?.end ?? doc.end };
          dragHandle('piece', e, (tm) => {
            const s = Math.min(range.end - len, Math.max(range.start, tm - grab));
            p.setPiece({ startSeconds: s, endSeconds: s + len });
          });
        }}
      >
        <span
          className="clip-piece-edge left"
          onPointerDown={(e) => dragHandle('piece-start', e, (tm) => p.setPiece({ ...p.piece!, startSeconds: Math.min(p.piece!.endSeconds - MIN_PIECE, Math.max(doc.start, tm)) }))}
        />
        <span
          className="clip-piece-edge right"
          onPointerDown={(e) => dragHandle('piece-end', e, (tm) => p.setPiece({ ...p.piece!, endSeconds: Math.max(p.piece!.startSeconds + MIN_PIECE, Math.min(doc.end, tm)) }))}
        />
      </span>
    ) : null;

  const laneRow = (l: Lane, label: string, content: React.ReactNode) => (
    <div
      className={`clip-lane${p.lane === l ? ' on' : ''}`}
      data-testid={`clip-lane-${l}`}
      onPointerDown={(e) => {
        if ((e.target as HTMLElement).closest('.clip-handle, .clip-piece, button')) return;
        if (doc.separate || l === 'clip') p.setLane(l);
        const box = ref.current!.getBoundingClientRect();
        p.seek(tAt(e.clientX - box.left));
      }}
    >
      <span className="clip-lane-label small dim">{label}</span>
      {content}
    </div>
  );

  const chosenOverlay = p.chosen !== null ? doc.overlays[p.chosen] : null;

  return (
    <div className="clip-timeline col" data-testid="clip-timeline">
      <div className="row gap clip-controls">
        <button className="icon-btn" aria-label={t('clip_editor.to_start')} title={t('clip_editor.to_start')} onClick={() => p.seek(doc.start)}>
          <ChevronsLeft size={15} />
        </button>
        <button className="icon-btn" aria-label={t('clip_editor.step_back')} onClick={() => p.seek(Math.max(0, p.playhead - 1 / 30))}>
          <SkipBack size={14} />
        </button>
        <button className="icon-btn" aria-label={p.playing ? t('clip_editor.pause') : t('clip_editor.play')} onClick={p.togglePlay}>
          {p.playing ? <Pause size={15} /> : <Play size={15} />}
        </button>
        <button className="icon-btn" aria-label={t('clip_editor.step_forward')} onClick={() => p.seek(Math.min(p.duration, p.playhead + 1 / 30))}>
          <SkipForward size={14} />
        </button>
        <button className="icon-btn" aria-label={t('clip_editor.to_end')} title={t('clip_editor.to_end')} onClick={() => p.seek(doc.end)}>
          <ChevronsRight size={15} />
        </button>
        <span className="mono small" data-testid="clip-playhead">
          {formatTime(p.playhead)}
        </span>
        <span className="dim small" data-testid="clip-kept">
          {t('clip_editor.kept')} {formatLength(keptLength(doc))}
        </span>
        <span className="grow" />
        {!p.mac && p.tracks.length > 0 && (
          <label className="row gap small">
            <input type="checkbox" checked={doc.separate} onChange={p.toggleSeparate} /> {t('clip_editor.separate')}
          </label>
        )}
        {!p.mac && (
          <button className="btn btn-ghost btn-sm" onClick={p.cut} aria-pressed={!!p.piece}>
            <Scissors size={13} /> {t('clip_editor.cut')}
          </button>
        )}
        {p.piece && (
          <button className="btn btn-danger btn-sm" onClick={p.removePiece}>
            {t('clip_editor.remove_piece')}
          </button>
        )}
        <button className="btn btn-accent btn-sm" disabled={!p.canSave} onClick={p.save}>
          {t('clip_editor.save')}
        </button>
      </div>
      {!p.collapsed && (
        <div className="clip-lanes" ref={ref}>
          <div className="clip-ruler">
            {ticks.map((v) => {
              const px = (v / viewSpan) * width;
              const label = rulerLabel(fromView(v, removed), step);
              const show = px - lastLabel >= label.length * 6 + 6;
              if (show) lastLabel = px;
              return (
                <span key={v} className="clip-tick" style={{ left: px }}>
                  {show && <span className="small dim">{label}</span>}
                  {Array.from({ length: minor - 1 }, (_, m) => (
                    <span key={m} className="clip-minor" style={{ left: ((m + 1) * width * step) / viewSpan / minor }} />
                  ))}
                </span>
              );
            })}
          </div>
          {laneRow(
            'clip',
            t('clip_editor.whole_clip'),
            <>
              <div className="clip-strip" style={{ backgroundImage: p.strip ? `url(${p.strip})` : undefined }} data-testid="clip-strip" data-ready={p.strip ? 'yes' : 'no'} />
              <span className="clip-outside" style={{ left: 0, width: x(doc.start) }} />
              <span className="clip-outside" style={{ left: x(doc.end), right: 0 }} />
              {piecesOf(removed.map((r) => ({ startSeconds: r.startSeconds, endSeconds: r.startSeconds })), 'removed')}
              {pendingPiece('clip')}
              {handle('start', doc.start, setStart)}
              {handle('end', doc.end, setEnd)}
            </>,
          )}
          {doc.separate &&
            laneRow(
              'picture',
              t('clip_editor.picture'),
              <>
                {piecesOf(doc.cuts.blanked, 'blanked')}
                {pendingPiece('picture')}
                {handle('picture-start', doc.picture.start ?? doc.start, (v) =>
                  p.setDoc({ ...doc, picture: { ...doc.picture, start: clampInner('start', v, doc.picture.end ?? doc.end, doc) } }),
                )}
                {handle('picture-end', doc.picture.end ?? doc.end, (v) =>
                  p.setDoc({ ...doc, picture: { ...doc.picture, end: clampInner('end', v, doc.picture.start ?? doc.start, doc) } }),
                )}
              </>,
            )}
          {p.tracks.map((tr, k) => {
            const peaks = waves[k];
            const vol = doc.volumes[tr.stream] ?? 100;
            const w = doc.windows[tr.stream] ?? { start: null, end: null };
            return (
              <div key={tr.stream}>
                {laneRow(
                  tr.stream,
                  TRACK_LABELS[tr.label] ? t(TRACK_LABELS[tr.label]) : tr.label,
                  <>
                    <svg className="clip-wave" viewBox={`0 0 ${Math.max(1, peaks.length)} 100`} preserveAspectRatio="none">
                      {peaks.map((pk, i) => {
                        const hgt = Math.sqrt(pk / 255) * 50 * Math.min(1, vol / 100);
                        return <rect key={i} x={i} y={50 - hgt} width={0.8} height={hgt * 2} />;
                      })}
                    </svg>
                    {piecesOf(doc.cuts.muted[tr.stream] ?? [], tr.stream)}
                    {pendingPiece(tr.stream)}
                    {doc.separate && (
                      <>
                        {handle(`track-${tr.stream}-start`, w.start ?? doc.start, (v) =>
                          p.setDoc({ ...doc, windows: { ...doc.windows, [tr.stream]: { ...w, start: clampInner('start', v, w.end ?? doc.end, doc) } } }),
                        )}
                        {handle(`track-${tr.stream}-end`, w.end ?? doc.end, (v) =>
                          p.setDoc({ ...doc, windows: { ...doc.windows, [tr.stream]: { ...w, end: clampInner('end', v, w.start ?? doc.start, doc) } } }),
                        )}
                      </>
                    )}
                  </>,
                )}
              </div>
            );
          })}
          {chosenOverlay && p.chosen !== null && (
            <div className="clip-lane overlay-lane">
              <span
                className="clip-piece overlay"
                style={{ left: x(chosenOverlay.startSeconds), width: Math.max(2, x(chosenOverlay.endSeconds) - x(chosenOverlay.startSeconds)) }}
                onPointerDown={(e) => {
                  const i = p.chosen!;
                  const o = chosenOverlay;
                  const len = o.endSeconds - o.startSeconds;
                  const box = ref.current!.getBoundingClientRect();
                  const grab = tAt(e.clientX - box.left) - o.startSeconds;
                  dragHandle('overlay', e, (tm) => {
                    const s = Math.min(doc.end - len, Math.max(doc.start, tm - grab));
                    p.changeOverlay(i, { startSeconds: s, endSeconds: s + len });
                  });
                }}
              >
                <span
                  className="clip-piece-edge left"
                  onPointerDown={(e) =>
                    dragHandle('overlay-start', e, (tm) => p.changeOverlay(p.chosen!, { startSeconds: Math.min(chosenOverlay.endSeconds - MIN_OVERLAY_TIME, Math.max(doc.start, tm)) }))
                  }
                />
                <span
                  className="clip-piece-edge right"
                  onPointerDown={(e) =>
                    dragHandle('overlay-end', e, (tm) => p.changeOverlay(p.chosen!, { endSeconds: Math.max(chosenOverlay.startSeconds + MIN_OVERLAY_TIME, Math.min(doc.end, tm)) }))
                  }
                />
              </span>
            </div>
          )}
          <span className="clip-playhead" style={{ left: x(p.playhead) }} />
        </div>
      )}
    </div>
  );
}
