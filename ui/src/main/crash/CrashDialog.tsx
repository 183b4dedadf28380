import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Loader2 } from 'lucide-react';
import { errorText, invoke, listen, openUrl, ownWindow, writeClipboardText } from '../../shared/bridge';
import { hideModal, ModalFrame, showModal } from '../../shared/modals';
import { toast } from '../../shared/toast';
import { log } from '../../shared/log';
import { t as translate } from '../../i18n';
import { useCrashDialog } from '../stores/dialogs';
import type { EventPayload, ExitRecord } from '../stores/types';

export const CRASH_MODAL_ID = 'crash-dialog';

/** Brings the crashed game's log forward, focuses the main window and opens the dialog. */
export function openCrashDialog(record: ExitRecord): void {
  useCrashDialog.getState().open(record);
  showModal(CRASH_MODAL_ID, <CrashDialog record={record} />);
  void revealLogs(record);
}

async function revealLogs(record: ExitRecord) {
  if (!record.process_id) return;
  const meta = record.process_metadata;
  try {
    const windows = (await ownWindow.allWindows().catch(() => null)) ?? [];
    if (meta && windows.includes(`single_log_window_${record.process_id}`)) {
      // The shell lets a page operate only its own window; opening again brings it to the front.
      await invoke('open_single_log_window', {
        instanceId: record.process_id,
        instanceName: meta.profile_name ?? record.profile_id,
        profileId: record.profile_id,
        accountName: meta.account_name ?? '',
        startTime: Date.parse(meta.start_time ?? '') || Date.now(),
      });
    } else {
      const crashedProcess = meta
        ? JSON.stringify({ ...meta, id: record.process_id, state: { Crashed: { exit_code: record.exit_code ?? null } } })
        : null;
      await invoke('open_minecraft_log_window', { crashedProcess });
    }
  } catch (e) {
    log.error('Could not open the crashed game log:', e);
  }
  for (const op of [ownWindow.show, ownWindow.unminimize, ownWindow.setFocus])
    await op().catch((e) => log.warn('Could not focus the main window:', e));
}

export function CrashDialog({ record }: { record: ExitRecord }) {
  const { t } = useTranslation();
  const meta = record.process_metadata ?? null;
  const [profileName, setProfileName] = useState<string | null>(meta?.profile_name ?? null);
  const [report, setReport] = useState<string | null>(record.crash_report_content || null);
  const [waiting, setWaiting] = useState(false);
  const [busy, setBusy] = useState(false);
  const [step, setStep] = useState('');
  const link = useRef<string | null>(null);
  const reportRef = useRef<string | null>(record.crash_report_content || null);

  useEffect(() => {
    if (profileName || !record.profile_id) return;
    setProfileName(record.profile_id);
    invoke<{ name?: string }>('get_profile', { id: record.profile_id })
      .then((p) => p?.name && setProfileName(p.name))
      .catch((e) => log.warn('get_profile for the crash dialog failed:', e));
    // eslint-disable-next-line react-hooks/exhaustive-deps -- looks the name up once, for the record the dialog opened with
  }, []);

  // The report arrives by event or, after 1 s without one, by a single fetch; the first wins.
  useEffect(() => {
    if (!record.process_id || !record.profile_id || reportRef.current) return;
    let settled = false;
    let off: (() => void) | null = null;
    let gone = false;
    setWaiting(true);
    const take = (content: unknown) => {
      if (settled || gone || typeof content !== 'string' || content.trim() === '') return;
      settled = true;
      reportRef.current = content;
      setReport(content);
      setWaiting(false);
      toast.success(translate('crash_modal.report_loaded'));
    };
    listen<EventPayload>('state_event', (e) => {
      const p = e.payload;
      if (p?.event_type !== 'crash_report_content_available' || p.target_id !== record.process_id) return;
      try {
        take(JSON.parse(p.message)?.content);
      } catch (err) {
        log.warn('Unreadable crash report event:', err);
      }
    }).then(
      (o) => (gone ? o() : (off = o)),
      (e) => log.error('Failed to listen for crash reports:', e),
    );
    const timer = setTimeout(() => {
      if (settled) return;
      invoke<string | null>('fetch_crash_report', {
        profileId: record.profile_id,
        processId: record.process_id,
        processStartTime: meta?.start_time ?? null,
      })
        .then((c) => {
          if (c) take(c);
          else if (!settled) setWaiting(false);
        })
        .catch((e) => {
          log.warn('fetch_crash_report failed:', e);
          if (!settled) setWaiting(false);
        });
    }, 1000);
    return () => {
      gone = true;
      clearTimeout(timer);
      off?.();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- one wait for the report of the record the dialog opened with
  }, []);

  const close = () => {
    if (busy) return;
    hideModal(CRASH_MODAL_ID);
    useCrashDialog.getState().close();
  };

  const upload = async () => {
    if (!record.profile_id || !meta) {
      toast.error(t('crash_modal.missing_data'));
      return;
    }
    setBusy(true);
    setStep(t('crash_modal.step_processing'));
    try {
      if (!link.current) {
        let text = reportRef.current;
        if (!text) {
          setStep(t('crash_modal.step_fetch_report'));
          try {
            text = await invoke<string | null>('fetch_crash_report', {
              profileId: record.profile_id,
              processId: record.process_id,
              processStartTime: meta.start_time ?? null,
            });
          } catch (e) {
            log.warn('fetch_crash_report before upload failed:', e);
          }
        }
        setStep(t('crash_modal.step_fetch_log'));
        let gameLog = '';
        if (meta.log_session_id) {
          const r = await invoke<{ output?: string }>('get_process_log_cursor', {
            sessionId: meta.log_session_id,
            cursor: 0,
            follow: false,
          });
          gameLog = r?.output ?? '';
        }
        const content =
          text && text.trim() !== '' ? `--- CRASH REPORT ---\n${text}\n\n--- GAME LOG ---\n${gameLog}` : gameLog;
        if (content.trim() === '') throw new Error(t('crash_modal.no_content'));
        setStep(t('crash_modal.step_uploading'));
        link.current = await invoke<string>('upload_log_to_mclogs_command', { logContent: content });
      }
      toast.success(t('crash_modal.link_copied'));
      await writeClipboardText(link.current!).catch(() => undefined);
      await openUrl(link.current!).catch(() => undefined);
      setBusy(false);
      setStep('');
      hideModal(CRASH_MODAL_ID);
      useCrashDialog.getState().close();
      return;
    } catch (e) {
      toast.error(errorText(e) || t('crash_modal.unexpected'));
    }
    setBusy(false);
    setStep('');
  };

  const reportState = report ? t('crash_modal.report_loaded_short') : waiting ? t('crash_modal.report_waiting') : t('crash_modal.report_none');
  return (
    <ModalFrame
      title={t('crash_modal.title')}
      subtitle={t('crash_modal.subtitle', { name: profileName ?? t('common.loading') })}
      closeOnOutside={!busy}
      onClose={close}
      footer={
        <>
          <button className="btn btn-ghost" disabled={busy} onClick={close}>
            {t('common.close')}
          </button>
          <button className="btn btn-accent" disabled={busy || !meta} onClick={() => void upload()}>
            {t('crash_modal.upload')}
          </button>
        </>
      }
    >
      {busy ? (
        <div className="crash-busy">
          <Loader2 className="spin" size={18} /> <span>{step}</span>
        </div>
      ) : (
        <>
          <p>{t('crash_modal.text')}</p>
          <dl className="crash-facts">
            <dt>{t('crash_modal.exit_code')}</dt>
            <dd>{record.exit_code ?? 'N/A'}</dd>
            <dt>{t('crash_modal.profile')}</dt>
            <dd>{profileName ?? record.profile_id}</dd>
            {record.process_id && (
              <>
                <dt>{t('crash_modal.process')}</dt>
                <dd>{record.process_id}</dd>
              </>
            )}
            <dt>{t('crash_modal.crash_report')}</dt>
            <dd data-testid="crash-report-state">{reportState}</dd>
          </dl>
          <p className="dim small">{t('crash_modal.note')}</p>
        </>
      )}
    </ModalFrame>
  );
}
