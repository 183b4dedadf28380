import { describe, expect, it } from 'vitest';
import { createMockBridge } from '../../test/mockBridge';
import { queueConfigPatch, queueConfigRead, queueConfigSave, type LauncherConfig } from './config';

// A backend holding one configuration, answering each read and write after a pause of its own
// length, so that calls made one after another in the page would overlap without the queue.
function storedConfig(initial: LauncherConfig, pauses: { read: number; write: number }) {
  let stored = structuredClone(initial);
  const later = <T>(ms: number, value: () => T) => new Promise<T>((done) => setTimeout(() => done(value()), ms));
  const mock = createMockBridge()
    .answer('get_launcher_config', () => later(pauses.read, () => structuredClone(stored)))
    .answer('set_launcher_config', (args: Record<string, unknown>) =>
      later(pauses.write, () => {
        stored = structuredClone(args.config as LauncherConfig);
        return structuredClone(stored);
      }),
    )
    .install();
  return { mock, stored: () => stored };
}

describe('launcher configuration save queue', () => {
  it.each([
    ['slow reads', { read: 20, write: 1 }],
    ['slow writes', { read: 1, write: 20 }],
    ['no pause', { read: 0, write: 0 }],
  ])('two quick changes of different fields both land (%s)', async (_, pauses) => {
    const backend = storedConfig({ log_level: 'info', global_memory_settings: { min: 2048, max: 4096 }, global_custom_jvm_args: null }, pauses);
    const memory = queueConfigPatch((c) => ({ ...c, global_memory_settings: { min: 2048, max: 8192 } }));
    const jvm = queueConfigPatch((c) => ({ ...c, global_custom_jvm_args: '-XX:+UseG1GC' }));
    await Promise.all([memory, jvm]);
    expect(backend.stored()).toEqual({ log_level: 'info', global_memory_settings: { min: 2048, max: 8192 }, global_custom_jvm_args: '-XX:+UseG1GC' });
    // Each change read what the one before it wrote: read, write, read, write.
    expect(backend.mock.calls.map((c) => c.cmd)).toEqual(['get_launcher_config', 'set_launcher_config', 'get_launcher_config', 'set_launcher_config']);
  });

  it('a whole-copy save and a change after it: the change is made to the saved copy', async () => {
    const backend = storedConfig({ enable_discord_presence: false }, { read: 5, write: 15 });
    void queueConfigSave({ enable_discord_presence: true, hide_on_process_start: true });
    await queueConfigPatch((c) => ({ ...c, profile_grouping_criterion: 'loader' }));
    expect(backend.stored()).toEqual({ enable_discord_presence: true, hide_on_process_start: true, profile_grouping_criterion: 'loader' });
  });

  it('a read asked for after a change sees it; a failed change does not stop the ones after it', async () => {
    const backend = storedConfig({ concurrent_downloads: 3 }, { read: 5, write: 10 });
    const failing = queueConfigPatch(() => {
      throw new Error('cannot change');
    });
    const after = queueConfigPatch((c) => ({ ...c, concurrent_downloads: 7 }));
    const read = queueConfigRead();
    await expect(failing).rejects.toThrow('cannot change');
    await after;
    expect(await read).toEqual({ concurrent_downloads: 7 });
    expect(backend.stored()).toEqual({ concurrent_downloads: 7 });
  });
});
