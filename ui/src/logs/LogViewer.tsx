import { useEffect, useMemo, useRef, useState } from 'react';
import { Virtuoso, type VirtuosoHandle } from 'react-virtuoso';
import { useTranslation } from 'react-i18next';
import { ArrowDown, Copy, Loader2, Settings2, Trash2, Upload } from 'lucide-react';
import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { errorText, invoke, openUrl, writeClipboardText } from '../shared/bridge';
import { toast } from '../shared/toast';
import { tolerantStorage } from '../stores/storage';
import { LEVELS, type Level, type LogEntry } from './parser';
import { timeOfDay } from './format';

export const useLogSettings = create<{ showThreadPrefix: boolean; setShowThreadPrefix(v: boolean): void }>()(
  persist(
    (set) => ({ showThreadPrefix: false, setShowThreadPrefix: (showThreadPrefix) => set({ showThreadPrefix }) }),
    { name: 'log-settings', storage: tolerantStorage(), partialize: (s) => ({ showThreadPrefix: s.showThreadPrefix }) as never },
  ),
);

/** Pixels per frame the list scrolls by itself while a selection is dragged near an edge. */
export function edgeScrollStep(pointerY: number, top: number, bottom: number, band = 56): number {
  if (pointerY < top + band) return -9 * (0.2 + 0.8 * Math.min(1, (top + band - pointerY) / band));
  if (pointerY > bottom - band) return 9 * (0.2 + 0.8 * Math.min(1, (pointerY - (bottom - band)) / band));
  return 0;
}

export interface ViewRow {
  line: number;
  entry: LogEntry;
}

export function filterRows(entries: LogEntry[], levels: Set<Level>, search: string): ViewRow[] {
  const q = search.trim().toLowerCase();
  const out: ViewRow[] = [];
  entries.forEach((entry, i) => {
    if (entry.level !== 'UNKNOWN' && !levels.has(entry.level)) return;
    if (q && !(entry.message.toLowerCase().includes(q) || (entry.thread ?? '').toLowerCase().includes(q) || entry.level.toLowerCase().includes(q)))
      return;
    out.push({ line: i + 1, entry });
  });
  return out;
}

export function rowText(e: LogEntry, threadPrefix: boolean): string {
  if (!e.timestamp) return `    ${e.message}`;
  const prefix = threadPrefix ? `[${e.thread ?? 'main'}/${e.level}] ` : '';
  return `[${timeOfDay(e.timestamp)}] ${prefix}${e.message}`;
}

function highlight(text: string, q: string) {
  if (!q) return text;
  const parts: React.ReactNode[] = [];
  const lower = text.toLowerCase();
  let at = 0;
  for (let n = 0; n < 64; n++) {
    const i = lower.indexOf(q, at);
    if (i < 0) break;
    if (i > at) parts.push(text.slice(at, i));
    parts.push(<mark key={n}>{text.slice(i, i + q.length)}</mark>);
    at = i + q.length;
  }
  parts.push(text.slice(at));
  return parts;
}

export function LogViewer({ entries, onClear }: { entries: LogEntry[]; onClear: () => void }) {
  const { t } = useTranslation();
  const [search, setSearch] = useState('');
  const [levels, setLevels] = useState<Set<Level>>(() => new Set<Level>(['ERROR', 'WARN', 'INFO', 'DEBUG']));
  const [follow, setFollow] = useState(true);
  const [uploading, setUploading] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [selection, setSelection] = useState<{ from: number; to: number } | null>(null);
  const [emptyShown, setEmptyShown] = useState(false);
  const dragging = useRef(false);
  const lastUserAction = useRef(0);
  const virtuoso = useRef<VirtuosoHandle>(null);
  const scroller = useRef<HTMLElement | null>(null);
  const pointerY = useRef<number | null>(null);
  const threadPrefix = useLogSettings((s) => s.showThreadPrefix);
  const setThreadPrefix = useLogSettings((s) => s.setShowThreadPrefix);
  const rows = useMemo(() => filterRows(entries, levels, search), [entries, levels, search]);
  const q = search.trim().toLowerCase();

  const noEntries = entries.length === 0;
  useEffect(() => setSelection(null), [search, levels, noEntries]);
  useEffect(() => {
    if (rows.length > 0) {
      setEmptyShown(false);
      return;
    }
    const id = setTimeout(() => setEmptyShown(true), 1000);
    return () => clearTimeout(id);
  }, [rows.length]);

  const selected = selection ? rows.slice(Math.min(selection.from, selection.to), Math.max(selection.from, selection.to) + 1) : [];
  const copy = async () => {
    const list = selected.length ? selected : rows;
    try {
      await writeClipboardText(list.map((r) => rowText(r.entry, threadPrefix)).join('\n'));
      toast.success(t('logs.copied'));
    } catch {
      toast.error(t('logs.copy_failed'));
    }
  };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') setSelection(null);
      if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'c' && selection) {
        e.preventDefault();
        void copy();
      }
    };
    const onUp = () => {
      dragging.current = false;
      pointerY.current = null;
    };
    const onMove = (e: MouseEvent) => {
      if (dragging.current) pointerY.current = e.clientY;
    };
    window.addEventListener('keydown', onKey);
    window.addEventListener('mouseup', onUp);
    window.addEventListener('mousemove', onMove);
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('mouseup', onUp);
      window.removeEventListener('mousemove', onMove);
    };
  });

  // While a selection is dragged near the top or bottom edge, the list scrolls by itself.
  useEffect(() => {
    let frame = 0;
    const step = () => {
      const el = scroller.current;
      if (dragging.current && el && pointerY.current !== null) {
        const r = el.getBoundingClientRect();
        const dy = edgeScrollStep(pointerY.current, r.top, r.bottom);
        if (dy) el.scrollBy(0, dy);
      }
      frame = requestAnimationFrame(step);
    };
    frame = requestAnimationFrame(step);
    return () => cancelAnimationFrame(frame);
  }, []);

  const upload = async () => {
    if (rows.length === 0) {
      toast.error(t('logs.nothing_to_upload'));
      return;
    }
    setUploading(true);
    try {
      const url = await invoke<string>('upload_log_to_mclogs_command', {
        logContent: rows.map((r) => rowText(r.entry, true)).join('\n'),
      });
      await writeClipboardText(url).catch(() => undefined);
      toast.success(t('logs.uploaded'));
      await openUrl(url).catch(() => undefined);
    } catch (e) {
      toast.error(errorText(e) || t('logs.upload_failed'));
    } finally {
      setUploading(false);
    }
  };

  const errors = entries.filter((e) => e.level === 'ERROR').length;
  const warns = entries.filter((e) => e.level === 'WARN').length;
  const markUser = () => (lastUserAction.current = Date.now());
  return (
    <div className="log-viewer">
      <div className="log-toolbar">
        <div className="log-search">
          <input placeholder={t('logs.search')} value={search} onChange={(e) => setSearch(e.target.value)} />
          {q && <span className="dim small">{rows.length}</span>}
        </div>
        {LEVELS.map((l) => (
          <button
            key={l}
            className={`level-toggle level-${l.toLowerCase()}${levels.has(l) ? ' on' : ''}`}
            aria-pressed={levels.has(l)}
            onClick={() =>
              setLevels((s) => {
                const n = new Set(s);
                if (n.has(l)) n.delete(l);
                else n.add(l);
                return n;
              })
            }
          >
            {l}
          </button>
        ))}
        <div className="grow" />
        <button className="icon-btn" title={t('logs.copy_title')} onClick={() => void copy()}>
          <Copy size={14} />
        </button>
        <button className="icon-btn" title={uploading ? t('logs.uploading') : t('logs.upload_title')} disabled={uploading} onClick={() => void upload()}>
          {uploading ? <Loader2 size={14} className="spin" /> : <Upload size={14} />}
        </button>
        <button className="icon-btn" title={t('logs.clear')} onClick={onClear}>
          <Trash2 size={14} />
        </button>
        <button className={`btn btn-sm ${follow ? 'btn-accent' : 'btn-ghost'}`} onClick={() => setFollow((f) => !f)}>
          {follow ? t('logs.following') : t('logs.paused')}
        </button>
        <div className="popover-anchor">
          <button className="icon-btn" title={t('logs.settings')} onClick={() => setSettingsOpen((o) => !o)}>
            <Settings2 size={14} />
          </button>
          {settingsOpen && (
            <div className="popover">
              <label className="row gap">
                <input type="checkbox" checked={threadPrefix} onChange={(e) => setThreadPrefix(e.target.checked)} />
                <span>
                  {t('logs.thread_prefix')}
                  <br />
                  <span className="dim small">{t('logs.thread_prefix_hint')}</span>
                </span>
              </label>
            </div>
          )}
        </div>
      </div>
      <div className="log-list" onWheel={markUser} onTouchStart={markUser} onPointerDown={markUser}>
        {rows.length === 0 && emptyShown ? (
          <div className="log-empty">
            <p>{t('logs.no_logs')}</p>
            <p className="dim small">{t('logs.waiting')}</p>
          </div>
        ) : (
          <Virtuoso
            ref={virtuoso}
            scrollerRef={(el) => (scroller.current = el instanceof HTMLElement ? el : null)}
            data={rows}
            increaseViewportBy={400}
            followOutput={follow ? 'auto' : false}
            atBottomStateChange={(atBottom) => {
              if (atBottom) setFollow(true);
              else if (Date.now() - lastUserAction.current < 400) setFollow(false);
            }}
            itemContent={(index, row) => {
              const e = row.entry;
              const isSel = selection && index >= Math.min(selection.from, selection.to) && index <= Math.max(selection.from, selection.to);
              return (
                <div
                  className={`log-row level-${e.level.toLowerCase()}${isSel ? ' selected' : ''}`}
                  onMouseDown={(ev) => {
                    if (ev.button !== 0) return;
                    dragging.current = true;
                    setFollow(false);
                    setSelection({ from: index, to: index });
                  }}
                  onMouseEnter={() => dragging.current && setSelection((s) => (s ? { ...s, to: index } : s))}
                >
                  <span className="log-line-no">{row.line}</span>
                  <span className="log-time">{timeOfDay(e.timestamp)}</span>
                  {threadPrefix && e.timestamp && (
                    <span className="log-thread">
                      [{e.thread ?? 'main'}/{e.level}]
                    </span>
                  )}
                  <span className="log-msg">{highlight(e.message, q)}</span>
                </div>
              );
            }}
          />
        )}
        {!follow && (
          <button
            className="btn btn-sm btn-accent scroll-bottom"
            onClick={() => {
              setFollow(true);
              virtuoso.current?.scrollToIndex({ index: rows.length - 1 });
            }}
          >
            <ArrowDown size={12} /> {t('logs.scroll_bottom')}
          </button>
        )}
      </div>
      <div className="log-status small dim">
        <span>
          {rows.length === entries.length
            ? t('logs.lines', { count: entries.length })
            : t('logs.lines_filtered', { shown: rows.length, count: entries.length })}
        </span>
        {selected.length > 0 && <span>{t('logs.selected', { count: selected.length })} (Ctrl+C)</span>}
        <span className="err-text">ERROR {errors}</span>
        <span className="warn-text">WARN {warns}</span>
      </div>
    </div>
  );
}
