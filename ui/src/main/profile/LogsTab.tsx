import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Virtuoso, type VirtuosoHandle } from 'react-virtuoso';
import { ArrowDown, FolderOpen, Settings2, Upload } from 'lucide-react';
import { errorText, invoke, writeClipboardText } from '../../shared/bridge';
import { toast } from '../../shared/toast';
import { log } from '../../shared/log';
import { t as translateUpload } from '../../i18n';
import type { Profile } from '../stores/types';
import { lastPathSegment, sortLogFiles } from './pageLogic';
import { DEFAULT_LEVELS, filterLogLines, LINE_LEVELS, parseLogFile, type FileLine, type LineLevel } from './logLines';
import { useSlowFlag } from '../../shared/timers';
import { LoadFailed } from './tabParts';
import { SearchField } from '../../shared/SearchField';
import { EmptyState } from '../../shared/EmptyState';

/** Uploads a log text to the paste service under one toast and puts the address on the clipboard. */
export async function uploadLog(content: string, toastId: string): Promise<void> {
  toast.loading(translateUpload('logtab.uploading'), { id: toastId });
  let url: string;
  try {
    url = String(await invoke<string>('upload_log_to_mclogs_command', { logContent: content }));
    toast.success(translateUpload('logtab.uploaded', { url }), { id: toastId });
  } catch (e) {
    toast.error(translateUpload('logtab.upload_failed', { error: errorText(e) }), { id: toastId });
    return;
  }
  try {
    await writeClipboardText(url);
    toast.success(translateUpload('logtab.url_copied'));
  } catch (e) {
    log.warn('Copying the paste address failed:', e);
  }
}

function Line({ line, showThread, wrap }: { line: FileLine; showThread: boolean; wrap: boolean }) {
  const mark = line.level === 'ERROR' ? 'log-error' : line.level === 'WARN' ? 'log-warn' : '';
  return (
    <div className={`log-line ${mark}${wrap ? ' wrap' : ''}`} data-testid="log-line">
      {line.timestamp && <span className="dim log-time">[{line.timestamp}] </span>}
      {showThread && line.thread && (
        <span className="dim log-thread">
          [{line.thread}/{line.level ?? ''}]{' '}
        </span>
      )}
      <span>{line.text}</span>
    </div>
  );
}

export function LogsTab({ profile }: { profile: Profile }) {
  const { t } = useTranslation();
  const [files, setFiles] = useState<string[] | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [content, setContent] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [search, setSearch] = useState('');
  const [levels, setLevels] = useState<Set<LineLevel>>(() => new Set(DEFAULT_LEVELS));
  const [showThread, setShowThread] = useState(false);
  const [wrap, setWrap] = useState(true);
  const [atBottom, setAtBottom] = useState(true);
  const [uploading, setUploading] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const list = useRef<VirtuosoHandle>(null);
  const slow = useSlowFlag(busy);

  const loadFiles = useCallback(async () => {
    setBusy(true);
    setError(null);
    try {
      const answer = await invoke<string[]>('get_profile_log_files', { profileId: profile.id });
      const sorted = sortLogFiles((Array.isArray(answer) ? answer : []).filter((x): x is string => typeof x === 'string'));
      setFiles(sorted);
      setSelected((prev) => (prev && sorted.includes(prev) ? prev : (sorted[0] ?? null)));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  }, [profile.id]);

  useEffect(() => {
    void loadFiles();
  }, [loadFiles]);

  useEffect(() => {
    if (!selected) {
      setContent(null);
      return;
    }
    let gone = false;
    setBusy(true);
    invoke<string>('get_log_file_content', { logFilePath: selected })
      .then(
        (text) => !gone && setContent(typeof text === 'string' ? text : ''),
        (e) => !gone && setError(errorText(e)),
      )
      .finally(() => !gone && setBusy(false));
    return () => {
      gone = true;
    };
  }, [selected]);

  const lines = useMemo(() => (content === null ? [] : parseLogFile(content)), [content]);
  const shown = useMemo(() => filterLogLines(lines, levels, search), [lines, levels, search]);

  const toggleLevel = (l: LineLevel) =>
    setLevels((s) => {
      const next = new Set(s);
      if (next.has(l)) next.delete(l);
      else next.add(l);
      return next;
    });

  const upload = async () => {
    if (!content || uploading) return;
    setUploading(true);
    try {
      await uploadLog(content, 'upload-profile-log');
    } finally {
      setUploading(false);
    }
  };

  const openFolder = () => {
    if (!selected) return;
    invoke('open_file_directory', { filePath: selected }).catch((e) => toast.error(errorText(e)));
  };

  let body;
  if (error !== null)
    body = <LoadFailed error={error} onRetry={() => void loadFiles()} />;
  else if (files === null || (selected && content === null)) body = slow ? <div className="empty-state dim">{t('worlds.loading')}</div> : null;
  else if (files.length === 0)
    body = <EmptyState title={t('logtab.no_files_title')} hint={t('logtab.no_files_hint')} />;
  else if (shown.length === 0)
    body = search.trim() ? (
      <div className="empty-state dim">{t('logtab.no_lines_match', { query: search.trim() })}</div>
    ) : (
      <EmptyState title={t('logtab.no_lines_level')} hint={t('logtab.no_lines_level_hint')} />
    );
  else
    body = (
      <>
        <Virtuoso
          ref={list}
          className="log-view"
          data={shown}
          followOutput={atBottom ? 'auto' : false}
          atBottomStateChange={setAtBottom}
          computeItemKey={(_, l) => l.id}
          itemContent={(_, l) => <Line line={l} showThread={showThread} wrap={wrap} />}
        />
        {!atBottom && shown.length > 10 && (
          <button className="btn btn-accent btn-sm jump-bottom" onClick={() => list.current?.scrollToIndex({ index: shown.length - 1, behavior: 'auto' })}>
            <ArrowDown size={13} /> {t('logtab.jump_to_bottom')}
          </button>
        )}
      </>
    );

  return (
    <div className="logs-tab" data-testid="logs-tab">
      <div className="tab-toolbar row gap">
        <SearchField placeholder={t('logtab.search_placeholder')} value={search} onChange={setSearch} />
        {LINE_LEVELS.map((l) => (
          <button
            key={l}
            className={`pill-btn level-${l.toLowerCase()}${levels.has(l) ? ' on' : ''}`}
            aria-pressed={levels.has(l)}
            title={levels.has(l) ? t('logtab.hide_level', { level: l }) : t('logtab.show_level', { level: l })}
            onClick={() => toggleLevel(l)}
          >
            {l}
          </button>
        ))}
        <span className="grow" />
        <select aria-label={t('logtab.file')} value={selected ?? ''} onChange={(e) => setSelected(e.target.value || null)}>
          {(files ?? []).length === 0 && <option value="">{t('logtab.no_file')}</option>}
          {(files ?? []).map((f) => (
            <option key={f} value={f}>
              {lastPathSegment(f)}
              {lastPathSegment(f) === 'latest.log' ? ' ★' : ''}
            </option>
          ))}
        </select>
        <button className="btn btn-ghost btn-sm" disabled={!content || uploading} onClick={() => void upload()}>
          <Upload size={13} /> {t('logtab.upload')}
        </button>
        <button className="icon-btn" disabled={!selected} title={t('logtab.open_folder')} aria-label={t('logtab.open_folder')} onClick={openFolder}>
          <FolderOpen size={14} />
        </button>
        <div className="popover-anchor">
          <button className="icon-btn" title={t('logtab.view_settings')} aria-label={t('logtab.view_settings')} onClick={() => setSettingsOpen(!settingsOpen)}>
            <Settings2 size={14} />
          </button>
          {settingsOpen && (
            <div className="popover">
              <label className="row gap">
                <input type="checkbox" role="switch" checked={showThread} onChange={(e) => setShowThread(e.target.checked)} /> {t('logtab.show_thread')}
              </label>
              <label className="row gap">
                <input type="checkbox" role="switch" checked={wrap} onChange={(e) => setWrap(e.target.checked)} /> {t('logtab.word_wrap')}
              </label>
            </div>
          )}
        </div>
      </div>
      <div className="tab-body log-body">{body}</div>
    </div>
  );
}
