import { beforeEach, describe, expect, it } from 'vitest';
import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { GlobalModalHost, closeAllModals } from '../../shared/modals';
import { GlobalToaster } from '../../shared/Toaster';
import { createMockBridge } from '../../test/mockBridge';
import { useAccountStore, type Account } from '../stores/accounts';
import { AccountAvatar, resetAvatarCacheForTests } from '../accounts/Avatar';
import { resetWebglForTests } from '../model/webgl';
import { classifySkinSource, deriveSkinName } from './skinSourceLogic';
import { useSkinStore } from './skinStore';
import { useSkinLibrary } from './skinLibrary';
import { SkinsPage } from './SkinsPage';

const ALEX: Account = { id: 'a-1', username: 'alex', minecraft_username: 'Alex', active: true };
const STEVE: Account = { id: 's-2', username: 'steve', minecraft_username: 'Steve', active: false };

describe('skin sources', () => {
  it.each([
    ['abc', { type: 'Profile', details: { query: 'abc' } }],
    ['0f3b2e41-8a6c-4d2b-9e71-5c0a9d3f7b12', { type: 'Profile', details: { query: '0f3b2e41-8a6c-4d2b-9e71-5c0a9d3f7b12' } }],
    ['0f3b2e418a6c4d2b9e715c0a9d3f7b12', { type: 'Profile', details: { query: '0f3b2e418a6c4d2b9e715c0a9d3f7b12' } }],
    ['https://h/x/cool.PNG', { type: 'Url', details: { url: 'https://h/x/cool.PNG' } }],
    ['C:\\skins\\my.png', { type: 'FilePath', details: { path: 'C:\\skins\\my.png' } }],
    ['file:///C:/skins/my.png', { type: 'FilePath', details: { path: 'C:/skins/my.png' } }],
    ['file:///home/u/my%20skin.png', { type: 'FilePath', details: { path: '/home/u/my skin.png' } }],
  ])('%s', (text, source) => expect(classifySkinSource(text)).toEqual(source));

  it.each([
    ['https://h/x/cool.PNG', 'cool'],
    ['https://h/', 'h'],
    ['https://h/.png', 'Unnamed_Skin'],
    ['C:\\skins\\my.png', 'my'],
    ['file:///C:/skins/my.png', 'my'],
    ['/home/u/alex.jpeg', 'alex'],
    ['Notch', 'Notch'],
  ])('%s is named %s', (text, name) => expect(deriveSkinName(text)).toBe(name));
});

const texturesOf = (url: string) => btoa(JSON.stringify({ textures: { SKIN: { url } } }));
const SKINS = [
  { id: 'abc123', name: 'Blue', variant: 'classic', base64_data: 'AAAA' },
  { id: 'def456', name: 'Red', variant: 'slim', base64_data: 'BBBB' },
];

function page(mock: ReturnType<typeof createMockBridge>) {
  mock.install();
  useAccountStore.setState({ accounts: [ALEX], activeAccount: ALEX, accountsLoaded: true });
  render(
    <>
      <SkinsPage />
      <GlobalModalHost />
      <GlobalToaster />
    </>,
  );
}

beforeEach(() => {
  useAccountStore.setState(useAccountStore.getInitialState());
  useSkinStore.setState({ selectedSkinId: null, skinRevision: 0 });
  useSkinLibrary.setState({ skins: [], applied: null, parseError: false, error: null, loading: false });
  resetAvatarCacheForTests();
  resetWebglForTests(false);
  act(() => closeAllModals());
});

// The services name their textures by ids of their own; the library's ids never match them.
const base = (applied: { base64_data: string; variant: string } | null = null) =>
  createMockBridge()
    .answer('get_all_skins', SKINS)
    .answer('get_user_skin_data', { properties: [{ name: 'textures', value: texturesOf('http://textures.minecraft.net/texture/9f8e7d6c5b4a') }] })
    .answer('get_active_skin', applied && { uuid: 'a1', source: 'applied', updated_at: '2024-05-01T10:00:00Z', ...applied })
    .answer('set_discord_state', null);

const appliedMarks = () => screen.getAllByTestId('skin-card').map((c) => within(c).queryByText('Applied') !== null);

describe('skins page', () => {
  it.each([
    ['the picture and model of the launcher\'s record', { base64_data: 'AAAA', variant: 'classic' }, [true, false]],
    ['the record\'s picture with a data-URL head', { base64_data: 'data:image/png;base64,BBBB', variant: 'slim' }, [false, true]],
    ['the record\'s picture in the other model', { base64_data: 'AAAA', variant: 'slim' }, [false, false]],
    ['no record', null, [false, false]],
  ] as const)('marks "Applied" by %s', async (_, applied, marks) => {
    page(base(applied));
    await screen.findAllByTestId('skin-card');
    await waitFor(() => expect(appliedMarks()).toEqual(marks));
  });

  it('does not apply the applied skin again; the same picture in the other model is applied', async () => {
    const mock = base({ base64_data: 'AAAA', variant: 'classic' }).answer('apply_skin_from_base64', null);
    page(mock);
    await waitFor(() => expect(appliedMarks()).toEqual([true, false]));
    expect(await useSkinLibrary.getState().apply(SKINS[0])).toBe(false);
    expect(await screen.findByText('This skin is already applied')).toBeInTheDocument();
    expect(mock.callsOf('apply_skin_from_base64')).toHaveLength(0);
    expect(await useSkinLibrary.getState().apply({ ...SKINS[0], variant: 'slim' })).toBe(true);
    expect(mock.callsOf('apply_skin_from_base64')).toHaveLength(1);
  });

  it('after "Save & Apply Skin" the card is marked "Applied", a second apply sends nothing and no toast is left', async () => {
    let record: { base64_data: string; variant: string } | null = null;
    const mock = base()
      .answer('get_active_skin', () => record)
      .answer('update_skin_properties', ({ id, name, variant }: Record<string, unknown>) => ({ id, name, variant, base64_data: 'BBBB' }))
      .answer('apply_skin_from_base64', ({ base64Data, skinVariant }: Record<string, unknown>) => {
        record = { base64_data: base64Data as string, variant: skinVariant as string };
        return null;
      });
    page(mock);
    await userEvent.click((await screen.findAllByTestId('skin-card'))[1]);
    await userEvent.click(await screen.findByText('Save & Apply Skin'));
    await waitFor(() => expect(appliedMarks()).toEqual([false, true]));
    expect(await screen.findByText('Skin applied successfully!')).toBeInTheDocument();
    await userEvent.click(screen.getAllByTestId('skin-card')[1]);
    await userEvent.click(await screen.findByText('Save & Apply Skin'));
    expect(await screen.findByText('This skin is already applied')).toBeInTheDocument();
    expect(mock.callsOf('apply_skin_from_base64')).toHaveLength(1);
    // Every toast of the flow, the progress toasts replaced by their outcomes too, closes.
    await waitFor(() => expect(document.querySelectorAll('[data-sonner-toast]')).toHaveLength(0), { timeout: 8000 });
  });

  it('says so when the textures property cannot be decoded', async () => {
    page(base().answer('get_user_skin_data', { properties: [{ name: 'textures', value: '%%%not base64' }] }));
    expect(await screen.findByText('Failed to parse skin details')).toBeInTheDocument();
  });

  it('deleting the selected skin clears the stored selection; a false answer names the skin', async () => {
    let answer = true;
    const mock = base().answer('remove_skin', () => answer);
    useSkinStore.getState().setSelectedSkinId('def456');
    page(mock);
    const cards = await screen.findAllByTestId('skin-card');
    expect(JSON.parse(localStorage.getItem('skin-store')!).state).toEqual({ selectedSkinId: 'def456' });
    await userEvent.click(within(cards[1]).getByLabelText('Delete'));
    expect(await screen.findByText('Skin deleted successfully!')).toBeInTheDocument();
    expect(screen.getAllByTestId('skin-card')).toHaveLength(1);
    expect(JSON.parse(localStorage.getItem('skin-store')!).state).toEqual({ selectedSkinId: null });
    answer = false;
    await userEvent.click(within(screen.getByTestId('skin-card')).getByLabelText('Delete'));
    expect(await screen.findByText('Skin "Blue" could not be found or was already deleted.')).toBeInTheDocument();
    expect(screen.getAllByTestId('skin-card')).toHaveLength(1);
  });

  it('"Save & Apply Skin" saves first, then applies', async () => {
    const mock = base()
      .answer('update_skin_properties', ({ id, name, variant }: Record<string, unknown>) => ({ id, name, variant, base64_data: 'BBBB' }))
      .answer('apply_skin_from_base64', null);
    page(mock);
    const cards = await screen.findAllByTestId('skin-card');
    await userEvent.click(cards[1]);
    const name = await screen.findByLabelText('Skin Name');
    await userEvent.clear(name);
    await userEvent.type(name, 'Crimson');
    await userEvent.click(screen.getByText('Classic (Steve)'));
    await userEvent.click(screen.getByText('Save & Apply Skin'));
    await waitFor(() => expect(mock.callsOf('apply_skin_from_base64')).toHaveLength(1));
    const order = mock.calls.map((c) => c.cmd).filter((c) => c === 'update_skin_properties' || c === 'apply_skin_from_base64');
    expect(order).toEqual(['update_skin_properties', 'apply_skin_from_base64']);
    expect(mock.callsOf('update_skin_properties')[0].args).toEqual({ id: 'def456', name: 'Crimson', variant: 'classic' });
    expect(mock.callsOf('apply_skin_from_base64')[0].args).toEqual({ base64Data: 'BBBB', skinVariant: 'classic', skinName: 'Crimson' });
  });

  it('an empty skin field says so and asks nothing', async () => {
    const mock = base();
    page(mock);
    await userEvent.click(await screen.findByTestId('add-skin-card'));
    await userEvent.click(await screen.findByText('Preview Skin'));
    expect(await screen.findByText('Skin source cannot be empty.')).toBeInTheDocument();
    expect(mock.callsOf('get_base64_from_skin_source_command')).toHaveLength(0);
  });

  it('previews a source and saves it under the derived name', async () => {
    const mock = base()
      .answer('get_base64_from_skin_source_command', 'CCCC')
      .answer('add_skin_locally', { id: 'new1', name: 'cool', variant: 'slim', base64_data: 'CCCC' });
    page(mock);
    await userEvent.click(await screen.findByTestId('add-skin-card'));
    await userEvent.type(screen.getByPlaceholderText('Copy by username, UUID or download from URL'), 'https://h/x/cool.PNG');
    await userEvent.click(screen.getByText('Preview Skin'));
    expect(await screen.findByDisplayValue('cool')).toBeInTheDocument();
    await userEvent.click(screen.getByText('Slim (Alex)'));
    await userEvent.click(screen.getByText('Save Skin'));
    await waitFor(() => expect(mock.callsOf('add_skin_locally')).toHaveLength(1));
    expect(mock.callsOf('add_skin_locally')[0].args).toEqual({
      payload: { source: { type: 'Url', details: { url: 'https://h/x/cool.PNG' } }, target_skin_name: 'cool', target_skin_variant: 'slim', description: null },
    });
    await waitFor(() => expect(screen.getAllByTestId('skin-card')).toHaveLength(3));
  });
});

describe('face avatar', () => {
  it('keeps the cached picture when the fresh call fails; the skin revision re-asks only the active account', async () => {
    let fail = false;
    const mock = createMockBridge()
      .answer('get_face_avatar', ({ uuid }: Record<string, unknown>) => {
        if (fail) throw { message: 'offline' };
        return `/faces/${uuid}.png`;
      })
      .install();
    useAccountStore.setState({ accounts: [ALEX, STEVE], activeAccount: ALEX, accountsLoaded: true });
    const { unmount } = render(
      <>
        <AccountAvatar uuid="a-1" name="Alex" />
        <AccountAvatar uuid="s-2" name="Steve" />
      </>,
    );
    await waitFor(() => expect(document.querySelectorAll('img.avatar-img')).toHaveLength(2));
    expect(mock.callsOf('get_face_avatar')).toHaveLength(2);
    act(() => useSkinStore.getState().bumpSkinRevision());
    await waitFor(() => expect(mock.callsOf('get_face_avatar')).toHaveLength(3));
    expect(mock.callsOf('get_face_avatar')[2].args.uuid).toBe('a-1');
    unmount();
    fail = true;
    render(<AccountAvatar uuid="s-2" name="Steve" />);
    await waitFor(() => expect(mock.callsOf('get_face_avatar')).toHaveLength(4));
    expect(document.querySelector('img.avatar-img')!.getAttribute('src')).toContain(encodeURIComponent('/faces/s-2.png'));
  });
});
