import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { GlobalToaster } from '../../../shared/Toaster';
import { setBridgeImplementation } from '../../../shared/bridge';
import { createMockBridge, type MockBridge } from '../../../test/mockBridge';
import { ShaderTab } from './ShaderTab';
import { shaderText, styledText, withValue, type ShaderModel, type ShaderState } from './shaderLogic';

const model: ShaderModel = {
  options: {
    SHADOWS: { default: 'true', values: ['true', 'false'], switch: true },
    QUALITY: { default: '2', values: ['1', '2', '3'], slider: true },
    FOG: { default: 'low', values: ['low', 'high'] },
  },
  profiles: [
    { name: 'LOW', values: { QUALITY: '1', SHADOWS: 'false' } },
    { name: 'MEDIUM', values: { QUALITY: '2', SHADOWS: 'true' } },
  ],
  screens: { '': { columns: 2, items: [{ kind: 'profile', name: '' }, { kind: 'option', name: 'FOG' }, { kind: 'screen', name: 'sky' }] }, sky: { items: [{ kind: 'option', name: 'QUALITY' }] } },
  text: { en: { 'option.FOG': '§cFog §lDensity', 'profile.LOW': 'Low', 'profile.MEDIUM': 'Medium', 'screen.sky': 'Sky' }, de: { 'profile.LOW': 'Niedrig' } },
};
const state = (o: Partial<ShaderState> = {}): ShaderState => ({ on: true, running: false, java: false, chosen: {}, model, ...o });
const P = { id: 'p1', name: 'Companion', game_version: '1.21.1', loader: 'vanilla', game: 'vantor' };

function show(mock: MockBridge) {
  mock.install();
  render(
    <>
      <ShaderTab profile={P} />
      <GlobalToaster />
    </>,
  );
}

afterEach(() => {
  vi.useRealTimers();
  setBridgeImplementation(null);
});

describe('shader values', () => {
  it('a value set back to its default leaves chosen; a value outside the list changes nothing', () => {
    expect(withValue(model, { FOG: 'high' }, 'FOG', 'low')).toEqual({});
    expect(withValue(model, {}, 'FOG', 'high')).toEqual({ FOG: 'high' });
    const chosen = { FOG: 'high' };
    expect(withValue(model, chosen, 'FOG', 'medium')).toBe(chosen);
  });

  it('German only where the key exists', () => {
    expect(shaderText(model, 'de-DE', 'profile.LOW')).toBe('Niedrig');
    expect(shaderText(model, 'de', 'profile.MEDIUM')).toBe('Medium');
    expect(shaderText(model, 'en', 'profile.LOW')).toBe('Low');
  });

  it('"§cRed §lBold" is red, then red and bold; an unknown code is dropped', () => {
    const { container } = render(<p>{styledText('§cRed §lBold§z!')}</p>);
    const spans = [...container.querySelectorAll('span')];
    expect(spans.map((s) => s.textContent)).toEqual(['Red ', 'Bold', '!']);
    expect(spans[0].style.color).toBe('rgb(255, 85, 85)');
    expect(spans[0].style.fontWeight).toBe('');
    expect(spans[1].style.color).toBe('rgb(255, 85, 85)');
    expect(spans[1].style.fontWeight).toBe('bold');
    expect(container.innerHTML).not.toContain('§');
  });
});

describe('shader tab', () => {
  it('the matching quality profile is shown; one change shows "Custom"; setting back the default disables "Reset"', async () => {
    const mock = createMockBridge()
      .answer('zarvo_shader_get', state())
      .answer('zarvo_shader_set', ({ chosen }: Record<string, unknown>) => state({ chosen: chosen as Record<string, string> }));
    show(mock);
    const quality = (await screen.findAllByRole('combobox', { name: 'Quality' }))[0];
    expect(quality).toHaveValue('MEDIUM');
    expect(screen.getByText('Reset')).toBeDisabled();
    expect(screen.getByText('Fog')).toHaveStyle({ color: 'rgb(255, 85, 85)' });

    fireEvent.click(screen.getByText('Sky'));
    fireEvent.change(await screen.findByRole('slider', { name: 'QUALITY' }), { target: { value: '2' } });
    expect(mock.callsOf('zarvo_shader_set')).toHaveLength(0);
    fireEvent.pointerUp(screen.getByRole('slider', { name: 'QUALITY' }));
    await waitFor(() => expect(mock.callsOf('zarvo_shader_set')).toHaveLength(1));
    expect(mock.callsOf('zarvo_shader_set')[0].args).toEqual({ profileId: 'p1', chosen: { QUALITY: '3' } });
    await waitFor(() => expect(screen.getAllByRole('combobox', { name: 'Quality' })[0]).toHaveValue(''));
    expect(screen.getAllByRole('option', { name: 'Custom' }).length).toBeGreaterThan(0);
    expect(screen.getByText('Reset')).toBeEnabled();

    fireEvent.click(screen.getByLabelText('Back to the default'));
    await waitFor(() => expect(mock.callsOf('zarvo_shader_set')).toHaveLength(2));
    expect(mock.callsOf('zarvo_shader_set')[1].args).toEqual({ profileId: 'p1', chosen: {} });
    await waitFor(() => expect(screen.getByText('Reset')).toBeDisabled());
  });

  it.each([
    ['the toolbar', 0],
    ['the pack\'s screen', 1],
  ])('the quality choice of %s lists the profiles by their names and applies the picked one', async (_where, index) => {
    const mock = createMockBridge()
      .answer('zarvo_shader_get', state())
      .answer('zarvo_shader_set', ({ chosen }: Record<string, unknown>) => state({ chosen: chosen as Record<string, string> }));
    show(mock);
    const choices = await screen.findAllByRole('combobox', { name: 'Quality' });
    expect(choices).toHaveLength(2);
    expect([...choices[index].querySelectorAll('option')].map((o) => [o.value, o.textContent])).toEqual([
      ['LOW', 'Low'],
      ['MEDIUM', 'Medium'],
    ]);
    fireEvent.change(choices[index], { target: { value: 'LOW' } });
    await waitFor(() => expect(mock.callsOf('zarvo_shader_set')).toHaveLength(1));
    expect(mock.callsOf('zarvo_shader_set')[0].args).toEqual({ profileId: 'p1', chosen: { QUALITY: '1', SHADOWS: 'false' } });
    await waitFor(() => expect(screen.getAllByRole('combobox', { name: 'Quality' }).map((c) => (c as HTMLSelectElement).value)).toEqual(['LOW', 'LOW']));
  });

  it('while the game runs: the banner, locked controls and a reload every 4,000 ms', async () => {
    vi.useFakeTimers();
    const mock = createMockBridge().answer('zarvo_shader_get', state({ running: true }));
    show(mock);
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(screen.getByText('The game is running. You can change the settings once it has quit.')).toBeInTheDocument();
    expect(screen.getByRole('switch', { name: 'Photon on' })).toBeDisabled();
    expect(mock.callsOf('zarvo_shader_get')).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(3990));
    expect(mock.callsOf('zarvo_shader_get')).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(20));
    expect(mock.callsOf('zarvo_shader_get')).toHaveLength(2);
    await act(() => vi.advanceTimersByTimeAsync(4000));
    expect(mock.callsOf('zarvo_shader_get')).toHaveLength(3);
  });

  it('a failed save says "Not saved: …" and loads again', async () => {
    const mock = createMockBridge().answer('zarvo_shader_get', state()).fail('zarvo_shader_set', { message: 'read-only' });
    show(mock);
    fireEvent.change(await screen.findByRole('combobox', { name: 'FOG' }), { target: { value: 'high' } });
    expect(await screen.findByText('Not saved: read-only')).toBeInTheDocument();
    await waitFor(() => expect(mock.callsOf('zarvo_shader_get')).toHaveLength(2));
    await waitFor(() => expect(screen.getByRole('combobox', { name: 'FOG' })).toHaveValue('low'));
  });

  it('a failed load says so; without a model the start hint shows', async () => {
    show(createMockBridge().fail('zarvo_shader_get', { message: 'no files' }));
    expect(await screen.findByText('Photon settings not loaded')).toBeInTheDocument();
    expect(screen.getByText('no files')).toBeInTheDocument();
  });
});
