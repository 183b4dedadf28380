import { beforeEach, describe, expect, it } from 'vitest';
import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { createMockBridge } from '../../test/mockBridge';
import { useAccountStore } from '../stores/accounts';
import { groupEntries, packEntry, resetPackCatalogueForTests, visibleEntries } from './packPickerLogic';
import { PackPicker, useVisiblePacks } from './PackPicker';

beforeEach(() => {
  resetPackCatalogueForTests();
  useAccountStore.setState(useAccountStore.getInitialState());
});

const CATALOGUE = {
  packs: {
    'tandel-prod': { displayName: 'RivedOvuzod', description: 'main', listing: { category: '', weight: 10, hidden: false } },
    beta: { displayName: 'Beta', description: 'b', listing: { category: 'b', weight: 5, hidden: false } },
    secret: { displayName: 'Secret', description: 's', listing: { hidden: true } },
    plain: { displayName: 'Plain', description: 'no listing' },
    'dev-foo': { displayName: 'Foo (dev)', description: 'dev' },
    'dev-bar': { displayName: 'Bar (dev)', description: 'dev' },
  },
};

describe('pack list rules', () => {
  it('a pack without listing counts as uncategorised, weight 0, shown', () => {
    expect(packEntry('plain', CATALOGUE.packs.plain)).toMatchObject({ category: '', weight: 0, hidden: false, label: 'Plain' });
  });
  it('lists the uncategorised group first regardless of weight', () => {
    const entries = [packEntry('x', { displayName: 'X', listing: { category: 'b', weight: 10 } }), packEntry('y', { displayName: 'Y', listing: { category: '', weight: 5 } })];
    expect(groupEntries(entries, null, false).groups.map((g) => g.category)).toEqual(['', 'b']);
  });
  it('shows development packs only with staff or their own node', () => {
    const ids = (granted: string[]) => visibleEntries(CATALOGUE, new Set(granted)).map((e) => e.id).filter((id) => id.startsWith('dev-'));
    expect(ids([])).toEqual([]);
    expect(ids(['tandel.pack.dev.foo'])).toEqual(['dev-foo']);
    expect(ids(['tandel.staff'])).toEqual(['dev-foo', 'dev-bar']);
  });
});

function Harness({ selected }: { selected: string | null }) {
  const { entries } = useVisiblePacks();
  return <PackPicker entries={entries} selectedId={selected} onChange={() => undefined} />;
}

describe('the picker', () => {
  it('keeps a hidden selected pack without "Show more"; dev-foo shows under "development" only after it', async () => {
    const mock = createMockBridge()
      .answer('get_tandel_packs_resolved', CATALOGUE)
      .answer('get_granted_permissions', ({ nodes }: Record<string, unknown>) => (nodes as string[]).filter((n) => n === 'tandel.pack.dev.foo'))
      .install();
    render(<Harness selected="secret" />);
    const button = await screen.findByRole('button', { name: /Secret/ });
    await waitFor(() => expect(mock.callsOf('get_granted_permissions')).toHaveLength(1));
    expect(mock.callsOf('get_granted_permissions')[0].args.nodes).toEqual(['tandel.staff', 'tandel.pack.dev.foo', 'tandel.pack.dev.bar']);
    await userEvent.click(button);
    const menu = screen.getByRole('listbox');
    expect(within(menu).getByRole('option', { name: /Secret/ })).toBeInTheDocument();
    expect(within(menu).queryByRole('option', { name: /Foo \(dev\)/ })).toBeNull();
    expect(within(menu).getAllByRole('option').map((o) => o.textContent)).toEqual(['No pack selected', 'RivedOvuzod', 'Plain', 'Secret', 'Beta']);
    await userEvent.click(within(menu).getByText('Show more'));
    const dev = within(menu).getByRole('option', { name: /Foo \(dev\)/ });
    expect(dev.closest('[data-category]')!.getAttribute('data-category')).toBe('development');
    expect(within(menu).queryByRole('option', { name: /Bar \(dev\)/ })).toBeNull();
    expect(within(menu).getByText('Show less')).toBeInTheDocument();
  });

  it('three pickers at once ask for the catalogue once', async () => {
    const mock = createMockBridge().answer('get_tandel_packs_resolved', CATALOGUE).answer('get_granted_permissions', []).install();
    render(
      <>
        <Harness selected={null} />
        <Harness selected="beta" />
        <Harness selected="tandel-prod" />
      </>,
    );
    await screen.findByRole('button', { name: /Beta/ });
    expect(mock.callsOf('get_tandel_packs_resolved')).toHaveLength(1);
  });

  it('a failed catalogue is logged and lists nothing', async () => {
    const mock = createMockBridge().fail('get_tandel_packs_resolved', { message: 'offline' }).answer('get_granted_permissions', []).install();
    render(<Harness selected={null} />);
    await waitFor(() => expect(mock.callsOf('log_message_command').map((c) => c.args.message)).toContainEqual(expect.stringMatching(/^Failed to load Tandel packs: /)));
    const button = screen.getByRole('button', { name: /No pack selected/ });
    await waitFor(() => expect(button).toBeEnabled());
    await userEvent.click(button);
    expect(within(screen.getByRole('listbox')).getAllByRole('option').map((o) => o.textContent)).toEqual(['No pack selected']);
  });

  it('asks for permissions again when they change', async () => {
    const mock = createMockBridge().answer('get_tandel_packs_resolved', CATALOGUE).answer('get_granted_permissions', []).install();
    render(<Harness selected={null} />);
    await waitFor(() => expect(mock.callsOf('get_granted_permissions')).toHaveLength(1));
    act(() => useAccountStore.getState().bumpPermissionRevision());
    await waitFor(() => expect(mock.callsOf('get_granted_permissions')).toHaveLength(2));
  });
});
