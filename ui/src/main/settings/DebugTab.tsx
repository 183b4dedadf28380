import { useEffect, useState, type ReactNode } from 'react';
import { AlertTriangle, Check, Copy, FileText, Loader2, Upload } from 'lucide-react';
import { errorText, invoke, writeClipboardText } from '../../shared/bridge';
import { showConfirm } from '../../shared/modals';
import { toast } from '../../shared/toast';
import { log } from '../../shared/log';
import { usePageCache } from '../stores/pageCache';
import { useContentCache } from '../content/localContent';
import { useProfileStore } from '../stores/profiles';
import { formatFileSize, megabytes } from '../profile/pageLogic';
import { Row, Section, useT } from './controls';
import type { ConfigUpdate, LauncherConfig } from './config';

/** The launcher's log levels, most quiet first; `debug` is the default. */
export const LOG_LEVELS = ['error', 'warn', 'info', 'debug', 'trace'] as const;

interface LogFileEntry {
  name: string;
  path: string;
  size: number;
  modified: number;
}

const localTime = (epochSeconds: number) => (epochSeconds > 0 ? new Date(epochSeconds * 1000).toLocaleString() : '-');

function FileList({ title, command, crash }: { title: string; command: string; crash?: boolean }) {
  const t = useT();
  const [files, setFiles] = useState<LogFileEntry[] | null>(null);
  const [uploading, setUploading] = useState<string | null>(null);
  useEffect(() => {
    invoke<LogFileEntry[]>(command).then(
      (l) => setFiles(Array.isArray(l) ? l : []),
      (e) => {
        log.error(`${command} failed:`, e);
        setFiles([]);
      },
    );
  }, [command]);
  const copy = async (f: LogFileEntry) => {
    try {
      const text = await invoke<string>('get_log_file_content', { logFilePath: f.path });
      await writeClipboardText(String(text ?? ''));
      toast.success(t('debug.copied'));
    } catch (e) {
      toast.error(t('debug.copy_failed', { error: errorText(e) }));
    }
  };
  const upload = async (f: LogFileEntry) => {
    if (uploading) return;
    setUploading(f.path);
    try {
      const text = await invoke<string>('get_log_file_content', { logFilePath: f.path });
      const url = await invoke<string>('upload_log_to_mclogs_command', { logContent: String(text ?? '') });
      await writeClipboardText(String(url));
      toast.success(t('debug.uploaded'));
    } catch (e) {
      toast.error(t('debug.upload_failed', { error: errorText(e) }));
    } finally {
      setUploading(null);
    }
  };
  return (
    <Section id={command} title={title}>
      {files === null ? (
        <p className="dim">{t('debug.loading')}</p>
      ) : files.length === 0 ? (
        <p className="dim">{t('debug.no_files')}</p>
      ) : (
        files.map((f) => (
          <div key={f.path} className="debug-file row gap" data-testid="debug-file">
            {crash ? <AlertTriangle size={14} /> : <FileText size={14} />}
            <span className="grow">
              <div>{f.name}</div>
              <div className="dim small">{f.path}</div>
            </span>
            <span className="dim small debug-size">{formatFileSize(f.size)}</span>
            <span className="dim small">{localTime(f.modified)}</span>
            <button className="icon-btn" title={t('debug.copy_content')} aria-label={t('debug.copy_content')} onClick={() => void copy(f)}>
              <Copy size={13} />
            </button>
            <button className="icon-btn" title={t('debug.upload')} aria-label={t('debug.upload')} disabled={uploading !== null} onClick={() => void upload(f)}>
              {uploading === f.path ? <Loader2 size={13} className="spin" /> : <Upload size={13} />}
            </button>
          </div>
        ))
      )}
    </Section>
  );
}

function Permissions() {
  const t = useT();
  const [cached, setCached] = useState<{ nodes: string[]; last_fetched: string | null } | null>(null);
  const [busy, setBusy] = useState(false);
  const load = () =>
    invoke<{ nodes?: string[]; last_fetched?: string | null }>('get_cached_permissions').then(
      (c) => setCached({ nodes: Array.isArray(c?.nodes) ? c.nodes : [], last_fetched: c?.last_fetched ?? null }),
      (e) => log.error('get_cached_permissions failed:', e),
    );
  useEffect(() => {
    void load();
  }, []);
  const refresh = async () => {
    setBusy(true);
    try {
      await invoke('refresh_permissions');
      await load();
      toast.success(t('debug.permissions_refreshed'));
    } catch (e) {
      toast.error(t('debug.refresh_failed', { error: errorText(e) }));
    } finally {
      setBusy(false);
    }
  };
  const nodes = cached?.nodes ?? [];
  return (
    <Section id="permissions" title={t('debug.permissions')}>
      <div className="row gap">
        <span className="grow">
          {t('debug.nodes_cached', { count: nodes.length })}
          {cached?.last_fetched && <div className="dim small">{t('debug.last_refreshed', { time: new Date(cached.last_fetched).toLocaleString() })}</div>}
        </span>
        <button className="btn btn-ghost btn-sm" disabled={busy} onClick={() => void refresh()}>
          {busy && <Loader2 size={13} className="spin" />} {t('debug.refresh_permissions')}
        </button>
      </div>
      {nodes.length === 0 ? (
        <p className="dim">{t('debug.no_permissions')}</p>
      ) : (
        nodes.map((n) => (
          <div key={n} className="small">
            <Check size={11} /> {n}
          </div>
        ))
      )}
    </Section>
  );
}

function Action({ title, description, button, danger, busy, onRun, children }: { title: string; description: string; button: string; danger?: boolean; busy: boolean; onRun: () => void; children?: ReactNode }) {
  return (
    <div className="debug-action">
      <Row id={title} label={title} description={description}>
        <button className={`btn btn-sm ${danger ? 'btn-danger' : 'btn-ghost'}`} disabled={busy} onClick={onRun}>
          {busy && <Loader2 size={13} className="spin" />} {button}
        </button>
      </Row>
      {children}
    </div>
  );
}

interface CleanResult {
  scanned: number;
  deleted: string[];
  failed: string[];
  freed_bytes: number;
  skipped_empty_keepset: boolean;
}
interface Backup {
  path: string;
  backup_time: number;
  profile_count: number;
  file_size: number;
}

function confirmWarning(id: string, title: string, text: string, button: string, size: 'sm' | 'full', onYes: () => void) {
  showConfirm(id, { title, text, confirmLabel: button, size, icon: <AlertTriangle size={16} />, onConfirm: onYes });
}

function Testing() {
  const t = useT();
  const [busy, setBusy] = useState<Record<string, boolean>>({});
  const [keepSet, setKeepSet] = useState<string[] | null>(null);
  const [clean, setClean] = useState<CleanResult | null>(null);
  const [backups, setBackups] = useState<Backup[] | null>(null);
  const running = (key: string, on: boolean) => setBusy((b) => ({ ...b, [key]: on }));
  // One tool at work: its button busy meanwhile, a failure told in the tool's own words.
  const runTool = async (key: string, work: () => Promise<void>, failure = 'debug.failed') => {
    running(key, true);
    try {
      await work();
    } catch (e) {
      toast.error(t(failure, { error: errorText(e) }));
    } finally {
      running(key, false);
    }
  };

  const runKeepSet = () =>
    runTool('keep', async () => {
      const list = await invoke<string[]>('debug_list_expected_cache_filenames');
      const names = Array.isArray(list) ? list : [];
      setKeepSet(names);
      toast.success(t('debug.keep_set_result', { count: names.length }));
    });
  const runClean = () =>
    runTool('clean', async () => {
      const r = await invoke<CleanResult>('clean_mod_cache_command');
      setClean(r);
      if (r.skipped_empty_keepset) toast.error(t('debug.clean_skipped'));
      else toast.success(t('debug.clean_result', { count: r.deleted.length, mb: megabytes(r.freed_bytes) }));
    });
  const runClear = () =>
    confirmWarning('clear-content-cache', t('debug.clear_confirm_title'), t('debug.clear_confirm_text'), t('debug.clear'), 'sm', () =>
      runTool('clear', async () => {
        const r = await invoke<{ rows_deleted: number; bytes_before: number; bytes_after: number }>('clear_content_cache_command');
        usePageCache.getState().clear();
        useContentCache.getState().clear();
        toast.success(t('debug.clear_result', { count: r.rows_deleted, mb: megabytes(r.bytes_before - r.bytes_after) }));
      }),
    );
  const loadBackups = () =>
    runTool(
      'backups',
      async () => {
        const list = await invoke<Backup[]>('list_profile_backups');
        setBackups(Array.isArray(list) ? list : []);
      },
      'debug.backups_failed',
    );
  const restore = (b: Backup) => {
    const date = localTime(b.backup_time);
    confirmWarning(
      'restore-backup',
      t('debug.restore_confirm_title'),
      t('settings.backups.restore_confirm_message', { date, count: b.profile_count }),
      t('debug.restore'),
      'full',
      () =>
        runTool(
          'restore',
          async () => {
            await invoke('restore_profile_backup', { backupPath: b.path });
            await useProfileStore.getState().fetchProfiles();
            await loadBackups();
            toast.success(t('debug.restored', { count: b.profile_count, date }));
          },
          'debug.restore_failed',
        ),
    );
  };

  return (
    <Section id="testing" title={t('debug.testing')}>
      <Action title={t('debug.keep_set_title')} description={t('debug.keep_set_description')} button={t('debug.run')} busy={!!busy.keep} onRun={() => void runKeepSet()}>
        {keepSet && (
          <div className="debug-result">
            <div className="small">{t('debug.filenames', { count: keepSet.length })}</div>
            {keepSet.length === 0 ? <div className="dim small">{t('debug.empty')}</div> : keepSet.map((n) => <div key={n} className="small mono">{n}</div>)}
          </div>
        )}
      </Action>
      <Action title={t('debug.clean_title')} description={t('debug.clean_description')} button={t('debug.clean')} danger busy={!!busy.clean} onRun={() => void runClean()}>
        {clean && (
          <div className="debug-result" data-testid="clean-result">
            <div className="small">
              {t('debug.clean_summary', { scanned: clean.scanned, deleted: clean.deleted.length, failed: clean.failed.length, mb: megabytes(clean.freed_bytes) })}
              {clean.skipped_empty_keepset && t('debug.clean_summary_skipped')}
            </div>
            {clean.deleted.length === 0 ? <div className="dim small">{t('debug.no_orphans')}</div> : clean.deleted.map((n) => <div key={n} className="small mono">{n}</div>)}
          </div>
        )}
      </Action>
      <Action title={t('debug.clear_title')} description={t('debug.clear_description')} button={t('debug.clear')} danger busy={!!busy.clear} onRun={runClear} />
      <Action title={t('debug.backups_title')} description={t('debug.backups_description')} button={t('debug.load')} busy={!!busy.backups} onRun={() => void loadBackups()}>
        {backups && (
          <div className="debug-result" data-testid="backups">
            <div className="small">{backups.length === 0 ? t('debug.no_backups') : t('debug.backup_count', { count: backups.length })}</div>
            {backups.map((b) => (
              <div key={b.path} className="row gap small">
                <span className="grow">
                  {localTime(b.backup_time)} <span className="dim">{t('debug.backup_line', { count: b.profile_count, size: (b.file_size / 1024).toFixed(1) })}</span>
                </span>
                <button className="btn btn-ghost btn-sm" disabled={!!busy.restore} onClick={() => restore(b)}>
                  {t('debug.restore')}
                </button>
              </div>
            ))}
          </div>
        )}
      </Action>
    </Section>
  );
}

/** The Debug tab: log level, log and crash files, permissions and maintenance tools. */
export function DebugTab({ temp, update, saving }: { temp: LauncherConfig; update: ConfigUpdate; saving: boolean }) {
  const t = useT();
  const level = typeof temp.log_level === 'string' && (LOG_LEVELS as readonly string[]).includes(temp.log_level) ? temp.log_level : 'debug';
  return (
    <div className="settings-debug" data-testid="debug-tab">
      <Section id="launcher" title={t('settings.debug.log_level_title')}>
        <Row id="log_level" label={t('settings.debug.log_level')} description={t('settings.debug.log_level_description')}>
          <select aria-label={t('settings.debug.log_level')} value={level} disabled={saving} onChange={(e) => update({ log_level: e.target.value })}>
            {LOG_LEVELS.map((l) => (
              <option key={l} value={l}>
                {t(`settings.debug.log_level_${l}`)}
              </option>
            ))}
          </select>
        </Row>
      </Section>
      <FileList title={t('debug.launcher_logs')} command="list_launcher_logs" />
      <FileList title={t('debug.mc_logs')} command="list_all_mc_logs" />
      <FileList title={t('debug.process_logs')} command="list_process_logs" />
      <FileList title={t('debug.crash_reports')} command="list_crash_reports" crash />
      <Permissions />
      <Testing />
    </div>
  );
}
