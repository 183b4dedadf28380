import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { invoke } from '../shared/bridge';
import { WindowTitleBar } from '../shared/TitleBar';
import { useLogStore } from './logStore';
import { useProcessLogCursor } from './logReader';
import { LogViewer } from './LogViewer';
import { launcherLinesAsEntries } from './MinecraftLogWindow';

export function SingleLogWindow() {
  const { t } = useTranslation();
  const [params] = useState(() => new URLSearchParams(window.location.search));
  const instanceId = params.get('instanceId') ?? '';
  const profileId = params.get('profileId') ?? '';
  const [sessionId, setSessionId] = useState<string | null>(null);
  useEffect(() => {
    if (!instanceId) return;
    invoke<{ log_session_id?: string | null }>('get_process', { processId: instanceId }).then(
      (p) => setSessionId(p?.log_session_id ?? null),
      () => setSessionId(null),
    );
  }, [instanceId]);
  useProcessLogCursor(sessionId, instanceId);
  const entries = useLogStore((s) => s.entries[instanceId]);
  const lines = useLogStore((s) => s.launcherLines[profileId]);
  const shown = entries?.length ? entries : launcherLinesAsEntries(lines ?? [], instanceId);
  return (
    <div className="log-window">
      <WindowTitleBar title={params.get('instanceName') || t('logs.window_title')} subtitle={params.get('accountName') || undefined} />
      <LogViewer
        entries={shown}
        onClear={() => {
          useLogStore.getState().clearProcess(instanceId);
          useLogStore.getState().clearLauncherLines(profileId);
        }}
      />
    </div>
  );
}
