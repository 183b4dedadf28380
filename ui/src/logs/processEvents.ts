import { listen, type UnlistenFn } from '../shared/bridge';
import { log } from '../shared/log';
import { t } from '../i18n';
import type { EventPayload, ProcessMetadata } from '../main/stores/types';
import { useInstanceStore } from './instances';
import { useLogStore } from './logStore';

export const INSTALL_EVENTS = new Set([
  'installing_java', 'downloading_libraries', 'extracting_natives', 'downloading_assets', 'reusing_minecraft_assets',
  'copying_initial_data', 'copying_tandel_client_assets', 'downloading_tandel_client_assets', 'downloading_client',
  'installing_fabric', 'installing_quilt', 'installing_forge', 'installing_neo_forge', 'patching_forge',
  'downloading_mods', 'syncing_mods', 'launching_minecraft',
]);

function clearProfileLines(profileId: string) {
  const inst = useInstanceStore.getState();
  const logs = useLogStore.getState();
  logs.clearLauncherLines(profileId);
  for (const e of Object.values(inst.ended)) if (e.profile_id === profileId && e.id) logs.clearProcess(e.id);
}

function finishInstall(profileId: string) {
  useInstanceStore.setState((s) => ({ installRunning: { ...s.installRunning, [profileId]: false } }));
}

export function onProcessEvent(p: EventPayload): void {
  const inst = useInstanceStore.getState;
  const logs = useLogStore.getState();
  const target = p.target_id;
  if (!target) return;
  if (p.event_type === 'minecraft_process_exited') {
    try {
      const r = JSON.parse(p.message) as { process_metadata?: ProcessMetadata; success: boolean; exit_code?: number };
      if (r.process_metadata)
        inst().markEnded(
          { ...r.process_metadata, id: r.process_metadata.id ?? target },
          r.success ? 'Stopped' : { Crashed: `Exit code: ${r.exit_code}` },
        );
    } catch (e) {
      console.warn('Unreadable exit event:', e);
    }
    void inst().fetchProcesses();
  } else if (p.event_type === 'launch_successful') {
    logs.addLauncherLine(target, t('launch.minecraft_started'));
    finishInstall(target);
    useInstanceStore.setState((s) => ({ launching: { ...s.launching, [target]: false } }));
    void inst()
      .fetchProcesses()
      .then(() => {
        const newest = inst()
          .processes.filter((x) => x.profile_id === target)
          .sort((a, b) => Date.parse(b.start_time ?? '') - Date.parse(a.start_time ?? ''))[0];
        if (newest?.id) inst().select(newest.id);
      });
  } else if (p.event_type === 'error') {
    logs.addLauncherLine(target, t('launch.error', { message: p.message || 'Unknown error' }));
    finishInstall(target);
    useInstanceStore.setState((s) => ({ launching: { ...s.launching, [target]: false } }));
  } else if (INSTALL_EVENTS.has(p.event_type) && p.message) {
    if (!inst().installRunning[target]) {
      useInstanceStore.setState((s) => ({ installRunning: { ...s.installRunning, [target]: true } }));
      clearProfileLines(target);
    }
    logs.addLauncherLine(target, p.message);
  } else if (p.event_type === 'process_metrics_update') {
    try {
      const m = JSON.parse(p.message);
      inst().setMetrics({ ...m, process_id: m.process_id ?? target });
    } catch (e) {
      console.warn('Unreadable metrics event:', e);
    }
  }
}

export async function attachProcessEvents(): Promise<UnlistenFn> {
  try {
    return await listen<EventPayload>('state_event', (e) => e.payload && onProcessEvent(e.payload));
  } catch (e) {
    log.error('[useProcessEvents] Failed to set up event listeners:', e);
    return () => undefined;
  }
}

export { clearProfileLines };
