import { beforeEach, describe, expect, it } from 'vitest';
import { render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { GlobalToaster } from '../../shared/Toaster';
import { createMockBridge } from '../../test/mockBridge';
import { useAccountStore, type Account } from '../stores/accounts';
import { formatNext, shopEntries, streakMarks } from './shopLogic';
import { useShopStore } from './shopStore';
import { ShopPage } from './ShopPage';

const ALEX: Account = { id: 'a-1', username: 'alex', minecraft_username: 'Alex', active: true };
const STORE = { items: [{ id: 'angel_wings', price: 5 }, { id: 'crown', price: 2 }, { id: 'store_only', price: 9 }] };
const CATALOGUE = [
  { id: 'angel_wings', name: 'Angel Wings', slot: 'wings' },
  { id: 'crown', name: 'Crown', slot: 'head' },
  { id: 'catalogue_only', name: 'Ghost', slot: 'pet' },
];
const ACCOUNT = { shards: 3, infinite: false, rank: null, factor: 1, owned: ['crown'], streak: { day: 3, claimed: true, rewards: [1, 2, 3, 4, 5, 6, 7], next: 59 } };

describe('shop rules', () => {
  it('shows only catalogue entries the store sells, highest price first', () => {
    expect(shopEntries(STORE, CATALOGUE).map((e) => [e.id, e.price])).toEqual([
      ['angel_wings', 5],
      ['crown', 2],
    ]);
  });
  it.each([
    [0, '< 1 min'],
    [59, '< 1 min'],
    [60, '1 min'],
    [3720, '1 h 02 min'],
  ])('next bonus in %i s reads %s', (s, text) => expect(formatNext(s)).toBe(text));
  it('fills the days before today, and today half until claimed', () => {
    expect(streakMarks({ day: 3, claimed: false, rewards: [], next: 0 })).toEqual(['full', 'full', 'half', 'empty', 'empty', 'empty', 'empty']);
    expect(streakMarks({ day: 3, claimed: true, rewards: [], next: 0 })[2]).toBe('full');
  });
});

function storeAnswers(account: unknown = ACCOUNT) {
  return ({ method, path }: Record<string, unknown>) => {
    if (method === 'GET' && path === 'store') return STORE;
    if (method === 'GET' && path === 'catalog/file?path=cosmetics/index.json') return CATALOGUE;
    if (method === 'GET' && path === 'account') return account;
    throw { message: `unexpected ${method} ${path}` };
  };
}

beforeEach(() => {
  useShopStore.setState(useShopStore.getInitialState());
  useAccountStore.setState({ accounts: [ALEX], activeAccount: ALEX, accountsLoaded: true });
});

const show = () =>
  render(
    <>
      <ShopPage />
      <GlobalToaster />
    </>,
  );

describe('shop page', () => {
  it('3 shards for a price of 5: buying is disabled and 2 shards short; the claimed bonus counts down', async () => {
    createMockBridge().answer('zarvo_store_request', storeAnswers()).answer('zarvo_wardrobe_get', { worn: {}, custom_cape: false }).install();
    show();
    const cards = await screen.findAllByTestId('shop-card');
    expect(cards.map((c) => c.textContent)).toEqual([expect.stringContaining('Angel Wings'), expect.stringContaining('Crown')]);
    expect(screen.getByTestId('shop-count')).toHaveTextContent('2/2');
    expect(await screen.findByText('next in < 1 min')).toBeInTheDocument();
    await userEvent.click(cards[0]);
    const detail = screen.getByTestId('shop-detail');
    expect(within(detail).getByRole('button', { name: 'Buy for 5' })).toBeDisabled();
    expect(within(detail).getByText('2 shards short')).toBeInTheDocument();
  });

  it('prices are written like the shards: 1,200 beside 1,500 in English', async () => {
    createMockBridge()
      .answer('zarvo_store_request', (args: Record<string, unknown>) =>
        args.path === 'store' ? { items: [{ id: 'angel_wings', price: 1200 }] } : storeAnswers({ ...ACCOUNT, shards: 1500 })(args),
      )
      .answer('zarvo_wardrobe_get', { worn: {}, custom_cape: false })
      .install();
    show();
    const [card] = await screen.findAllByTestId('shop-card');
    expect(await screen.findByText('1,500')).toBeInTheDocument();
    expect(within(card).getByText('1,200')).toBeInTheDocument();
    await userEvent.click(card);
    const detail = screen.getByTestId('shop-detail');
    expect(within(detail).getByRole('button', { name: 'Buy for 1,200' })).toBeEnabled();
    expect(within(detail).queryByText(/1200/)).toBeNull();
  });

  it('an infinite account pays nothing; "Confirm purchase" twice buys once', async () => {
    let release!: () => void;
    const mock = createMockBridge()
      .answer('zarvo_store_request', (args: Record<string, unknown>) => {
        if (args.path === 'store/buy') return new Promise((r) => (release = () => r({ ...ACCOUNT, infinite: true, owned: ['crown', 'angel_wings'] })));
        return storeAnswers({ ...ACCOUNT, infinite: true, rank: 'dev' })(args);
      })
      .answer('zarvo_wardrobe_get', { worn: {}, custom_cape: false })
      .install();
    show();
    await userEvent.click((await screen.findAllByTestId('shop-card'))[0]);
    await userEvent.click(await screen.findByRole('button', { name: 'Buy for 5' }));
    expect(screen.getByText('As a dev this costs you nothing.')).toBeInTheDocument();
    const confirm = screen.getByRole('button', { name: 'Confirm purchase' });
    await userEvent.click(confirm);
    await userEvent.click(confirm);
    release();
    expect(await screen.findByText(/Bought Angel Wings!/)).toBeInTheDocument();
    expect(mock.callsOf('zarvo_store_request').filter((c) => c.args.path === 'store/buy')).toEqual([{ cmd: 'zarvo_store_request', args: { method: 'POST', path: 'store/buy', body: { id: 'angel_wings' } } }]);
  });

  it('a failed wear keeps the wardrobe shown', async () => {
    createMockBridge()
      .answer('zarvo_store_request', storeAnswers())
      .answer('zarvo_wardrobe_get', { worn: { head: 'crown' }, custom_cape: true })
      .fail('zarvo_wardrobe_wear', { message: 'wardrobe locked' })
      .install();
    show();
    await userEvent.click((await screen.findAllByTestId('shop-card'))[1]);
    await userEvent.click(within(await screen.findByTestId('shop-detail')).getByRole('button', { name: 'Take off' }));
    expect(await screen.findByText('wardrobe locked')).toBeInTheDocument();
    expect(useShopStore.getState().wardrobe).toEqual({ worn: { head: 'crown' }, custom_cape: true });
    expect(within(screen.getByTestId('shop-detail')).getByText('Worn')).toBeInTheDocument();
    expect(within(screen.getByTestId('wardrobe')).getByText('Own cape')).toBeInTheDocument();
  });

  it('a store answer of the wrong shape reads as unreachable, with "Try again"', async () => {
    let shape: unknown = { nope: true };
    const mock = createMockBridge()
      .answer('zarvo_store_request', (args: Record<string, unknown>) => (args.path === 'store' ? shape : storeAnswers()(args)))
      .answer('zarvo_wardrobe_get', { worn: {}, custom_cape: false })
      .install();
    show();
    expect(await screen.findByText("The shop can't be reached right now.")).toBeInTheDocument();
    shape = STORE;
    await userEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(await screen.findAllByTestId('shop-card')).toHaveLength(2);
    const paths = new Set(mock.callsOf('zarvo_store_request').map((c) => `${c.args.method} ${c.args.path}`));
    expect([...paths].sort()).toEqual(['GET account', 'GET catalog/file?path=cosmetics/index.json', 'GET store']);
  });
});
