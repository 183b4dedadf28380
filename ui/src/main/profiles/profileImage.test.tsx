import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { GlobalModalHost, closeAllModals } from '../../shared/modals';
import { GlobalToaster } from '../../shared/Toaster';
import { createMockBridge } from '../../test/mockBridge';
import { useProfileStore } from '../stores/profiles';
import type { ImageSource, Profile } from '../stores/types';
import { ProfileImage, resetProfileImageCacheForTests } from './ProfileImage';
import { stubPictureLoads } from '../../test/fakePictures';

const ID = '5b0c7d8e-1f2a-4b3c-9d4e-5f6a7b8c9d0e';
const profile = (source?: ImageSource): Profile => ({
  id: ID,
  name: 'Survival',
  game_version: '1.21.1',
  loader: 'fabric',
  banner: source ? { source } : null,
});

// The picture drawn (an <img> without text, so no role of its own), or null for the placeholder.
const picture = () => screen.getByTestId('profile-image').querySelector('img');

function Live() {
  const p = useProfileStore((s) => s.profiles.find((x) => x.id === ID));
  return p ? <ProfileImage profile={p} size={72} editable /> : null;
}

let restorePictures = () => undefined as void;
beforeEach(() => {
  resetProfileImageCacheForTests();
  useProfileStore.setState({ profiles: [] });
  restorePictures = stubPictureLoads();
});
afterEach(() => {
  act(() => closeAllModals());
  restorePictures();
});

// A profile without a picture on an editable picture, its icon picker opened.
async function openPicker() {
  useProfileStore.setState({ profiles: [profile()] });
  render(
    <>
      <Live />
      <GlobalModalHost />
      <GlobalToaster />
    </>,
  );
  fireEvent.click(screen.getByTestId('profile-image'));
  expect(await screen.findByText('Profile icon')).toBeInTheDocument();
}

// The picker's "Add URL" with an address.
async function pickIconByAddress() {
  await openPicker();
  fireEvent.click(await screen.findByText('Add URL'));
  const field = screen.getByPlaceholderText('https://');
  fireEvent.change(field, { target: { value: 'https://example.org/stone.png' } });
  fireEvent.keyDown(field, { key: 'Enter' });
}

describe('profile picture', () => {
  it.each([
    ['a picture in the instance', { type: 'relativeProfile', path: 'icon.png' }, '/data/profiles/Survival/icon.png', 'asset://localhost/%2Fdata%2Fprofiles%2FSurvival%2Ficon.png?v=0'],
    ['a file anywhere', { type: 'absolutePath', path: '/pics/a.png' }, '/pics/a.png', 'asset://localhost/%2Fpics%2Fa.png?v=0'],
    ['an address', { type: 'url', url: 'https://example.org/a.png' }, 'https://example.org/a.png', 'https://example.org/a.png'],
    ['base64 data', { type: 'base64', data: 'iVBORw0KGgo=' }, 'data:image/png;base64,iVBORw0KGgo=', 'data:image/png;base64,iVBORw0KGgo='],
  ] as const)('%s is resolved by the launcher and shown', async (_, source, answer, shown) => {
    const mock = createMockBridge().answer('resolve_image_path', answer).install();
    render(<ProfileImage profile={profile(source)} />);
    await waitFor(() => expect(picture()).toHaveAttribute('src', shown));
    expect(mock.callsOf('resolve_image_path').map((c) => c.args)).toEqual([{ imageSource: source, profileId: ID }]);
  });

  it('without a picture, or when it cannot be resolved, the placeholder shows', async () => {
    const mock = createMockBridge().fail('resolve_image_path', { message: 'Path is outside the launcher\'s folders: /etc/x.png' }).install();
    const { rerender } = render(<ProfileImage profile={profile()} />);
    expect(picture()).toBeNull();
    expect(mock.callsOf('resolve_image_path')).toHaveLength(0);
    rerender(<ProfileImage profile={profile({ type: 'absolutePath', path: '/etc/x.png' })} />);
    await waitFor(() => expect(mock.callsOf('resolve_image_path')).toHaveLength(1));
    expect(picture()).toBeNull();
  });

  it('a new icon is stored, the profile read again, and the picture shows where there was none', async () => {
    const stored = profile({ type: 'relativeProfile', path: 'icon.png' });
    const mock = createMockBridge()
      .answer('upload_profile_images', 'icon.png')
      .answer('get_profile', stored)
      .answer('resolve_image_path', '/data/profiles/Survival/icon.png')
      .install();
    await pickIconByAddress();
    expect(await screen.findByText('Profile icon updated!')).toBeInTheDocument();
    expect(mock.callsOf('upload_profile_images')[0].args).toEqual({ payload: { profileId: ID, imageType: 'icon', iconUrl: 'https://example.org/stone.png' } });
    expect(mock.callsOf('get_profile')[0].args).toEqual({ id: ID });
    await waitFor(() => expect(picture()).toHaveAttribute('src', 'asset://localhost/%2Fdata%2Fprofiles%2FSurvival%2Ficon.png?v=1'));
  });

  it('a block is stored by its name, from the UI\'s own picture: the core is asked for no address', async () => {
    const stored = profile({ type: 'relativeProfile', path: 'TandelClientLauncher/icon.png' });
    const mock = createMockBridge()
      .answer('upload_profile_images', 'TandelClientLauncher/icon.png')
      .answer('get_profile', stored)
      .answer('resolve_image_path', '/data/profiles/Survival/TandelClientLauncher/icon.png')
      .install();
    await openPicker();
    fireEvent.click(screen.getByTitle('Diamond Block'));
    expect(await screen.findByText('Profile icon updated!')).toBeInTheDocument();
    expect(mock.callsOf('upload_profile_images')[0].args).toEqual({ payload: { profileId: ID, imageType: 'icon', block: 'diamond_block' } });
    await waitFor(() => expect(picture()).toHaveAttribute('src', expect.stringContaining('TandelClientLauncher%2Ficon.png')));
  });

  it('a failed store says so and leaves the picture as it was', async () => {
    const mock = createMockBridge().fail('upload_profile_images', { message: 'disk full' }).install();
    await pickIconByAddress();
    expect(await screen.findByText('Could not update profile icon.')).toBeInTheDocument();
    expect(mock.callsOf('get_profile')).toHaveLength(0);
    expect(picture()).toBeNull();
  });
});
