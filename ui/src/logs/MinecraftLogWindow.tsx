import { useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ExternalLink, FolderOpen, Gamepad2, Play, Square } from 'lucide-react';
import { assetUrl, emitTo, errorText, invoke } from '../shared/bridge';
import { WindowTitleBar } from '../shared/TitleBar';
import { DialogButtons, hideModal, ModalFrame, showModal } from '../shared/modals';
import { log } from '../shared/log';
import { t as translate } from '../i18n';
import { useAccountStore } from '../main/stores/accounts';
import { launchRefusalText } from '../main/launch/launchRefusal';
import { AccountFace } from '../main/accounts/Avatar';
import type { ProcessMetadata } from '../main/stores/types';
import { instanceList, useInstanceStore, type Instance } from './instances';
import { attachProcessEvents, clearProfileLines } from './processEvents';
import { useLogStore } from './logStore';
import { useProcessLogCursor } from './logReader';
import { LogViewer } from './LogViewer';
import { cpuTone, formatElapsed, formatMemory, memoryTone } from './format';
import type { LogEntry } from './parser';

/** Reads "crashedProcess" once at start: a crashed game's record to show. */
export function readCrashedProcess(search: string): ProcessMetadata | null {
  const raw = new URLSearchParams(search).get('crashedProcess');
  if (!raw) return null;
  try {
    const p = JSON.parse(raw);
    if (!p || typeof p !== 'object' || !p.id) throw new Error('not a process record');
    return p;
  } catch (e) {
    console.warn('Ignoring unreadable crashedProcess:', e);
    return null;
  }
}

function pictureUrl(p: string | null) {
  if (!p) return null;
  return /^(https?:|data:)/.test(p) ? p : assetUrl(p);
}

export function launcherLinesAsEntries(lines: { id: number; message: string; time: Date }[], processId: string): LogEntry[] {
  return lines.map((l) => ({ id: `launcher-${l.id}`, processId, timestamp: l.time, level: 'INFO', thread: 'launcher', message: l.message, raw: l.message }));
}

function restart(profileId: string, name: string) {
  const store = useInstanceStore.getState();
  if (store.launching[profileId]) return;
  if (!useAccountStore.getState().activeAccount) {
    showModal('login-required', <SignInPrompt profileId={profileId} name={name} />);
    return;
  }
  clearProfileLines(profileId);
  useInstanceStore.setState((s) => ({ launching: { ...s.launching, [profileId]: true } }));
  useLogStore.getState().addLauncherLine(profileId, translate('launch.starting_profile'));
  invoke('launch_profile', { id: profileId, quickPlaySingleplayer: null, quickPlayMultiplayer: null, skipLastPlayedUpdate: false }).catch((e) => {
    useInstanceStore.setState((s) => ({ launching: { ...s.launching, [profileId]: false } }));
    const text = errorText(e);
    useLogStore.getState().addLauncherLine(profileId, launchRefusalText(text) ?? (text || translate('launch.failed')));
  });
}

function SignInPrompt({ profileId, name }: { profileId: string; name: string }) {
  const { t } = useTranslation();
  const active = useAccountStore((s) => s.activeAccount);
  const busy = useAccountStore((s) => s.isLoading);
  useEffect(() => {
    if (active) {
      hideModal('login-required');
      restart(profileId, name);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps -- fires when an account becomes active; the prompt is made for one profile and closes then
  }, [active]);
  return (
    <ModalFrame
      title={t('launch.sign_in_title')}
      subtitle={t('launch.launching_profile', { profile: name })}
      size="sm"
      onClose={() => hideModal('login-required')}
      footer={
        <DialogButtons
          onCancel={() => hideModal('login-required')}
          cancelLabel={t('launch.not_now')}
          label={busy ? t('welcome.signing_in') : t('welcome.sign_in')}
          disabled={busy}
          onConfirm={() => void useAccountStore.getState().addAccount().catch(() => undefined)}
        />
      }
    >
      <p>{t('launch.sign_in_text')}</p>
    </ModalFrame>
  );
}

const statusColor: Record<string, string> = {
  running: 'var(--ok)',
  starting: 'var(--warn)',
  stopping: 'var(--warn)',
  crashed: 'var(--err)',
  idle: '#6b7280',
};

function Meter({ label, value, fraction, tone }: { label: string; value: string; fraction: number; tone: string }) {
  return (
    <div className="meter" data-tone={tone}>
      <div className="row between small">
        <span>{label}</span>
        <span data-testid={`meter-${label}`}>{value}</span>
      </div>
      <div className="meter-track">
        <div className={`meter-fill tone-${tone}`} style={{ width: `${Math.min(100, fraction * 100)}%` }} />
      </div>
    </div>
  );
}

export function InstanceDetails({ inst, now }: { inst: Instance; now: number }) {
  const { t } = useTranslation();
  const stopRequested = useInstanceStore((s) => s.stopRequested.has(inst.id));
  const launching = useInstanceStore((s) => s.launching[inst.profileId] ?? false);
  const live = (inst.status === 'running' || inst.status === 'starting') && !stopRequested;
  return (
    <div className="instance-details">
      <div className="row between">
        <strong>{inst.name}</strong>
        <span className="mono small">{formatElapsed((inst.endTime ?? now) - inst.startTime)}</span>
      </div>
      <div className="dim small">
        {inst.version}
        {inst.loader !== 'vanilla' && ` · ${inst.loader} ${inst.loaderVersion ?? ''}`}
      </div>
      {inst.status === 'running' && inst.memoryUsage > 0 && (
        <>
          <Meter label="RAM" value={formatMemory(inst.memoryUsage)} fraction={inst.memoryUsage / inst.memoryMax} tone={memoryTone(inst.memoryUsage, inst.memoryMax)} />
          <Meter label="CPU" value={`${Math.round(inst.cpuUsage)}%`} fraction={inst.cpuUsage / 100} tone={cpuTone(inst.cpuUsage)} />
        </>
      )}
      <div className="row gap wrap">
        {live ? (
          <button className="btn btn-sm btn-danger" onClick={() => void useInstanceStore.getState().stop(inst.id)}>
            <Square size={12} /> {t('instances.stop')}
          </button>
        ) : launching ? (
          <button
            className="btn btn-sm btn-danger"
            onClick={() =>
              invoke('abort_profile_launch', { profileId: inst.profileId }).then(
                () => {
                  useInstanceStore.setState((s) => ({ launching: { ...s.launching, [inst.profileId]: false } }));
                  useLogStore.getState().addLauncherLine(inst.profileId, t('instances.aborted'));
                },
                (e) => log.error('Abort failed:', e),
              )
            }
          >
            <Square size={12} /> {t('instances.stop')}
          </button>
        ) : (
          <button className="btn btn-sm btn-accent" onClick={() => restart(inst.profileId, inst.name)}>
            <Play size={12} /> {t('instances.start')}
          </button>
        )}
        <button className="btn btn-sm btn-ghost" onClick={() => invoke('open_profile_folder', { profileId: inst.profileId }).catch((e) => log.error('Open folder failed:', e))}>
          <FolderOpen size={12} /> {t('instances.open_folder')}
        </button>
        <button
          className="btn btn-sm btn-ghost"
          onClick={() =>
            invoke('open_single_log_window', {
              instanceId: inst.id,
              instanceName: inst.name,
              profileId: inst.profileId,
              accountName: inst.accountName ?? '',
              startTime: inst.startTime,
            }).catch((e) => log.error('Pop out failed:', e))
          }
        >
          <ExternalLink size={12} /> {t('instances.pop_out')}
        </button>
      </div>
    </div>
  );
}

export function MinecraftLogWindow() {
  const { t } = useTranslation();
  const store = useInstanceStore();
  const [now, setNow] = useState(() => Date.now());
  const { processes, ended, metrics } = store;
  const instances = useMemo(() => instanceList({ processes, ended, metrics }), [processes, ended, metrics]);
  useEffect(() => {
    const crashed = readCrashedProcess(window.location.search);
    if (crashed) {
      useInstanceStore.getState().markEnded(crashed);
      useInstanceStore.getState().select(crashed.id!);
    }
    void useAccountStore.getState().initializeAccounts();
    void useInstanceStore.getState().fetchProcesses();
    const fetchTimer = setInterval(() => void useInstanceStore.getState().fetchProcesses(), 5000);
    const clock = setInterval(() => setNow(Date.now()), 1000);
    let off: (() => void) | null = null;
    let gone = false;
    void attachProcessEvents().then((o) => (gone ? o() : (off = o)));
    return () => {
      gone = true;
      clearInterval(fetchTimer);
      clearInterval(clock);
      off?.();
    };
  }, []);
  const selected = instances.find((i) => i.id === store.selectedId) ?? instances[0] ?? null;
  useProcessLogCursor(selected?.logSessionId, selected?.id);
  const entries = useLogStore((s) => (selected ? s.entries[selected.id] : undefined));
  const lines = useLogStore((s) => (selected ? s.launcherLines[selected.profileId] : undefined));
  const shown = entries?.length ? entries : selected ? launcherLinesAsEntries(lines ?? [], selected.id) : [];
  const running = instances.filter((i) => i.status === 'running').length;
  return (
    <div className="log-window">
      <WindowTitleBar title={t('logs.minecraft_title')} />
      <div className="log-window-body">
        <div className="log-main">
          <LogViewer
            entries={shown}
            onClear={() => {
              if (!selected) return;
              useLogStore.getState().clearProcess(selected.id);
              useLogStore.getState().clearLauncherLines(selected.profileId);
            }}
          />
        </div>
        <aside className="instance-list">
          <div className="row between instance-head">
            <strong>{t('instances.title')}</strong>
            <span className="dim small">{instances.length}</span>
          </div>
          {store.loading && instances.length === 0 && <p className="dim small">{t('common.loading')}</p>}
          {!store.loading && instances.length === 0 && (
            <div className="dim small instance-empty">
              <p>{t('instances.none')}</p>
              <p>{t('instances.none_hint')}</p>
            </div>
          )}
          {instances.map((inst) => (
            <div
              key={inst.id}
              className={`instance-row${selected?.id === inst.id ? ' selected' : ''}`}
              data-testid="instance-row"
              onClick={() => useInstanceStore.getState().select(inst.id)}
            >
              {pictureUrl(inst.picture) ? <img src={pictureUrl(inst.picture)!} alt="" width={28} height={28} /> : <Gamepad2 size={20} />}
              <div className="instance-text">
                <div className="instance-name">{inst.name}</div>
                <div className="dim small row gap">
                  {inst.accountName && (
                    <span className="instance-account">
                      {inst.accountUuid && <AccountFace uuid={inst.accountUuid} size={16} />}
                      {inst.accountName} ·
                    </span>
                  )}
                  <span className="status-dot" style={{ background: statusColor[inst.status] }} />
                  {inst.status === 'crashed' && <span className="err-text">{t('instances.crashed')}</span>}
                  <span className="mono">{formatElapsed((inst.endTime ?? now) - inst.startTime)}</span>
                </div>
              </div>
              <button
                className="btn btn-sm btn-ghost open-profile"
                onClick={(e) => {
                  e.stopPropagation();
                  void emitTo('main', 'navigate-to-profile', { profileId: inst.profileId }).then(() =>
                    invoke('focus_main_window').catch((err) => log.error('focus_main_window failed:', err)),
                  );
                }}
              >
                {t('instances.open_profile')}
              </button>
            </div>
          ))}
          {selected && <InstanceDetails inst={selected} now={now} />}
          <div className="instance-foot small">
            <span className="status-dot" style={{ background: running ? 'var(--ok)' : '#6b7280' }} />
            {t('instances.running', { count: running })}
          </div>
        </aside>
      </div>
    </div>
  );
}
