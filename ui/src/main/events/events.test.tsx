import { beforeEach, describe, expect, it, vi } from 'vitest';
import { act, render, screen } from '@testing-library/react';
import { GlobalToaster } from '../../shared/Toaster';
import { i18n } from '../../i18n';
import { createMockBridge, stateEvent } from '../../test/mockBridge';
import { classifyDrop, createDropHandler } from './dropRouter';
import { useDropTargetStore } from './dropTarget';
import { renderDescription, sanitizeDescriptionHtml } from './description';
import { registerDeepLinkHandler, resetDeepLinksForTests, takePendingDeepLinks } from './deepLinks';
import { onStateEvent } from './windowEvents';
import { useModalStore } from '../../shared/modals';
import { useProfileStore } from '../stores/profiles';
import type { EventPayload, Profile } from '../stores/types';
import copyKeptEvent from '../../test/fixtures/syncing-packs-copy-kept.json';

describe('drop classification', () => {
  const rp = { profileId: 'p', contentType: 'ResourcePack' as const, mainTab: 'content' };
  const worlds = { profileId: 'p', contentType: null, mainTab: 'worlds' };
  const none = { profileId: null, contentType: null, mainTab: null };
  it.each([
    ['.zip on resource packs', ['/home/a/Faithful.zip'], rp, 'content'],
    ['.zip on worlds', ['/home/a/Faithful.zip'], worlds, 'modpack'],
    ['.mrpack anywhere', ['/x/Pack.MRPACK'], none, 'modpack'],
    ['a folder on worlds', ['/saves/My World'], worlds, 'world'],
    ['a jar on worlds', ['/x/a.jar'], worlds, 'unsupported'],
    ['nothing', [], rp, 'unsupported'],
    ['a jar on resource packs', ['/x/a.jar'], rp, 'unsupported'],
  ])('%s → %s', (_n, paths, ctx, kind) => {
    expect(classifyDrop(paths, ctx)).toBe(kind);
  });
});

describe('drop handling', () => {
  beforeEach(() => useDropTargetStore.setState(useDropTargetStore.getInitialState()));

  it('the same folder dropped twice within 1.5 s is imported once', async () => {
    const mock = createMockBridge().answer('import_world', null).install();
    useDropTargetStore.getState().setContext({ activeDropProfileId: 'p', activeMainTab: 'worlds' });
    let now = 1000;
    const drop = createDropHandler({ requestPackImport: vi.fn(), now: () => now });
    await drop(['/saves/World A']);
    now += 1400;
    await drop(['/saves/World A']);
    expect(mock.callsOf('import_world')).toHaveLength(1);
    expect(mock.callsOf('import_world')[0].args).toEqual({
      params: { profile_id: 'p', source_world_path: '/saves/World A', target_world_name: 'World A' },
    });
    now += 1600;
    await drop(['/saves/World A']);
    expect(mock.callsOf('import_world')).toHaveLength(2);
  });

  it('a .zip on resource packs goes in as content; on the worlds tab it asks for the pack review', async () => {
    const mock = createMockBridge().answer('install_local_content_to_profile', null).install();
    const review = vi.fn();
    const drop = createDropHandler({ requestPackImport: review, now: () => 0 });
    useDropTargetStore.getState().setContext({ activeDropProfileId: 'p', activeDropContentType: 'ResourcePack', activeMainTab: 'content' });
    await drop(['/a/Faithful.zip']);
    expect(mock.callsOf('install_local_content_to_profile')[0].args).toEqual({
      payload: { profile_id: 'p', file_paths: ['/a/Faithful.zip'], content_type: 'ResourcePack' },
    });
    useDropTargetStore.getState().setContext({ activeDropContentType: null, activeMainTab: 'worlds' });
    await drop(['/b/Faithful.zip']);
    expect(review).toHaveBeenCalledWith('/b/Faithful.zip');
    expect(mock.callsOf('import_world')).toHaveLength(0);
  });

  it('in German, a drop on a list that takes no files names the list in German, not by its type name', async () => {
    await i18n.changeLanguage('de');
    try {
      const mock = createMockBridge().install();
      render(<GlobalToaster />);
      useDropTargetStore.getState().setContext({ activeDropProfileId: 'p', activeDropContentType: 'TandelMod', activeMainTab: 'content' });
      await act(() => createDropHandler({ requestPackImport: vi.fn(), now: () => 0 })(['/a/x.jar']));
      const error = await screen.findByText(/Drag & Drop ist für diesen Inhaltstyp nicht eingerichtet/);
      expect(error).toHaveTextContent(/: RivedOvuzod-Mods$/);
      expect(error.textContent).not.toContain('TandelMod');
      expect(mock.callsOf('install_local_content_to_profile')).toHaveLength(0);
    } finally {
      await i18n.changeLanguage('en');
    }
  });
});

describe('server descriptions', () => {
  const html = (info: Parameters<typeof renderDescription>[0]) => {
    const r = renderDescription(info);
    return r.kind === 'html' ? r.html : r.kind;
  };
  it.each([
    ['JSON with nulls and a bad "extra"', { description_json: JSON.stringify({ text: 'Hi', color: null, bold: true, extra: 'x' }) }, '<span style="font-weight: bold">Hi</span>'],
    ['JSON with extra parts and named colours', { description_json: JSON.stringify({ text: 'A', color: 'gold', extra: [{ text: 'B', italic: true }] }) }, '<span style="color: #FFAA00">A</span><span style="color: #FFAA00; font-style: italic">B</span>'],
    ['§ codes', { description: '§aGreen §lBold§r plain' }, '<span style="color: #55FF55">Green </span><span style="color: #55FF55; font-weight: bold">Bold</span><span> plain</span>'],
    ['an <img onerror>', { description: '<img src=x onerror=alert(1)>' }, '<span>&lt;img src=x onerror=alert(1)&gt;</span>'],
    ['a foreign class and style', { description_json: JSON.stringify({ text: 'x', color: 'red;background:url(x)', obfuscated: true }) }, '<span style="color: red" class="mc-obfuscated">x</span>'],
    ['invalid JSON', { description_json: '{"text": §c broken' }, '{&quot;text&quot;:  broken'],
    ['a legacy MOTD answered as a string value', { description: 'A day', description_json: '§aA §6day' }, '<span style="color: #55FF55">A </span><span style="color: #FFAA00">day</span>'],
    ['a component answered as a value', { description_json: { text: 'A', color: 'gold' } }, '<span style="color: #FFAA00">A</span>'],
    ['empty', { description: '' }, 'empty'],
  ])('%s', (_n, info, expected) => {
    expect(html(info)).toBe(expected);
  });

  it('the cleaner keeps only span and br, the allowed style properties and its own classes', () => {
    expect(
      sanitizeDescriptionHtml('<span class="modal-backdrop mc-obfuscated" style="position: fixed; color: #fff; font-weight: 900">x</span><div onclick="x()">y<br></div><img src=x onerror=alert(1)>'),
    ).toBe('<span class="mc-obfuscated" style="color: #fff; font-weight: 900">x</span>y<br>');
  });

  it('"No description" for an empty one', () => {
    expect(renderDescription({ description: null, description_json: null })).toEqual({ kind: 'empty' });
  });
});

describe('deep links', () => {
  beforeEach(() => resetDeepLinksForTests());
  it('a link queued before the page was ready reaches its handler once per page load', async () => {
    const mock = createMockBridge()
      .answer('take_pending_deep_links', [
        { event: 'deep-link-auth-request', payload: { session_id: 's', username: 'Alex' } },
        { event: 'nobody-listens', payload: {} },
      ])
      .install();
    const seen: unknown[] = [];
    registerDeepLinkHandler('deep-link-auth-request', (p) => void seen.push(p));
    await takePendingDeepLinks();
    await takePendingDeepLinks();
    expect(mock.callsOf('take_pending_deep_links')).toHaveLength(1);
    expect(seen).toEqual([{ session_id: 's', username: 'Alex' }]);
    mock.emit('deep-link-auth-request', { session_id: 't', username: 'B' });
    expect(seen).toHaveLength(2);
  });
});

describe('window-wide state events', () => {
  it('a non-JSON exit message shows the fixed text; success true changes nothing', async () => {
    createMockBridge().install();
    render(<GlobalToaster />);
    act(() => onStateEvent(stateEvent({ event_type: 'minecraft_process_exited', message: 'not json' })));
    expect(await screen.findByText('Could not globally process Minecraft process status.')).toBeInTheDocument();
    act(() => onStateEvent(stateEvent({ event_type: 'minecraft_process_exited', message: JSON.stringify({ success: true, profile_id: 'p', process_id: 'q' }) })));
    expect(useModalStore.getState().modals).toHaveLength(0);
  });
  it("a sync step that kept the player's copy as a backup says so, with where; a plain step says nothing", async () => {
    createMockBridge().install();
    render(<GlobalToaster />);
    act(() => onStateEvent(stateEvent({ event_type: 'syncing_packs', message: 'sync packs completed! (3ms)', progress: 1 })));
    act(() => onStateEvent(copyKeptEvent as EventPayload));
    expect(await screen.findByText(/Your copy was kept as a backup/)).toBeInTheDocument();
    expect(screen.getByText(/kept as a backup at \/home\/player\/.local\/share\/launcher\/backups\/sync\/options.txt.backup/)).toBeInTheDocument();
    expect(screen.getAllByText(/Your copy was kept as a backup/)).toHaveLength(1);
  });
  it('an offline-mode event with no launch running shows no toast', async () => {
    render(<GlobalToaster />);
    act(() => onStateEvent(stateEvent({ event_type: 'offline_mode' })));
    await new Promise((r) => setTimeout(r, 50));
    expect(screen.queryByText(/No connection to the login servers/)).toBeNull();
  });
});

describe('a game\'s start and end refresh the profile', () => {
  const listed = { id: 'p-listed', name: 'Listed', playtime_seconds: 5 } as Profile;
  it.each([
    ['a launch that started', stateEvent({ event_type: 'launch_successful', target_id: 'p-listed' }), 'p-listed', 1],
    ['a game that ended', stateEvent({ event_type: 'minecraft_process_exited', target_id: 'q', message: JSON.stringify({ profile_id: 'p-listed', process_id: 'q', exit_code: 0, success: true, process_metadata: null, crash_report_content: null }) }), 'p-listed', 1],
    // A standard or throw-away profile is not read into the list of the player's profiles.
    ['a game of a profile not in the list', stateEvent({ event_type: 'minecraft_process_exited', target_id: 'q', message: JSON.stringify({ profile_id: 'p-other', process_id: 'q', exit_code: 0, success: true, process_metadata: null, crash_report_content: null }) }), 'p-other', 0],
  ])('%s', async (_name, event, id, reads) => {
    useProfileStore.setState({ profiles: [listed], loading: false });
    const mock = createMockBridge().answer('get_profile', ({ id }: Record<string, unknown>) => ({ ...listed, id, playtime_seconds: 65 })).install();
    act(() => onStateEvent(event));
    await vi.waitFor(() => expect(mock.callsOf('get_profile')).toHaveLength(reads));
    if (reads) await vi.waitFor(() => expect(useProfileStore.getState().profiles).toEqual([{ ...listed, playtime_seconds: 65 }]));
    expect(useProfileStore.getState().profiles.map((p) => p.id)).toEqual(['p-listed']);
  });
});

describe('drop overlay', () => {
  it('names the first three files and counts the rest', async () => {
    const { DropOverlay } = await import('../frame/DropOverlay');
    render(<DropOverlay />);
    act(() => useDropTargetStore.getState().setDragHover({ kind: 'modpack', fileNames: ['a.mrpack', 'b.zip', 'c.zip', 'd.zip', 'e.zip'] }));
    expect(screen.getByText('Drop to import as a new profile')).toBeInTheDocument();
    expect(screen.getByText('c.zip')).toBeInTheDocument();
    expect(screen.queryByText('d.zip')).toBeNull();
    expect(screen.getByText('and 2 more files')).toBeInTheDocument();
    act(() => useDropTargetStore.getState().setDragHover(null));
    expect(screen.queryByTestId('drop-overlay')).toBeNull();
  });
});
