// The shop's state, shared by its header, grid, detail panel and wardrobe: every store call
// goes through the core's proxy with one of the five requests the shop makes.
import { create } from 'zustand';
import { errorText, invoke } from '../../shared/bridge';
import { log } from '../../shared/log';
import { toast } from '../../shared/toast';
import { i18n, t } from '../../i18n';
import { formatAmount, readAccount, readWardrobe, shopEntries, type ShopEntry, type StoreAccount, type Wardrobe } from './shopLogic';

const store = (method: 'GET' | 'POST', path: string, body: unknown = null) => invoke<unknown>('zarvo_store_request', { method, path, body });

interface ShopState {
  entries: ShopEntry[] | null;
  error: string | null;
  account: StoreAccount | null;
  accountError: string | null;
  wardrobe: Wardrobe | null;
  selectedId: string | null;
  confirming: boolean;
  buying: boolean;
  load(): Promise<void>;
  loadAccount(): Promise<void>;
  loadWardrobe(): Promise<void>;
  clearAccount(): void;
  select(id: string | null): void;
  setConfirming(v: boolean): void;
  buy(entry: ShopEntry): Promise<void>;
  claim(): Promise<void>;
  wear(slot: string, entry: { id: string } | null, name: string): Promise<void>;
  importJava(): Promise<void>;
}

export const useShopStore = create<ShopState>()((set, get) => ({
  entries: null,
  error: null,
  account: null,
  accountError: null,
  wardrobe: null,
  selectedId: null,
  confirming: false,
  buying: false,

  load: async () => {
    set({ entries: null, error: null });
    try {
      const [items, catalogue] = await Promise.all([store('GET', 'store'), store('GET', 'catalog/file?path=cosmetics/index.json')]);
      set({ entries: shopEntries(items, catalogue) });
    } catch (e) {
      set({ error: errorText(e), entries: [] });
    }
  },

  loadAccount: async () => {
    try {
      set({ account: readAccount(await store('GET', 'account')), accountError: null });
    } catch (e) {
      set({ account: null, accountError: errorText(e) });
    }
  },

  loadWardrobe: async () => {
    try {
      set({ wardrobe: readWardrobe(await invoke('zarvo_wardrobe_get')) });
    } catch (e) {
      log.warn('Wardrobe not loaded', e);
    }
  },

  clearAccount: () => set({ account: null, accountError: null }),
  select: (selectedId) => set({ selectedId, confirming: false }),
  setConfirming: (confirming) => set({ confirming }),

  buy: async (entry) => {
    if (get().buying) return;
    set({ buying: true });
    try {
      const account = readAccount(await store('POST', 'store/buy', { id: entry.id }));
      set({ account, confirming: false });
      toast.success(t('shop.bought', { name: entry.name }));
    } catch (e) {
      toast.error(t('shop.buy_failed', { error: errorText(e) }));
    } finally {
      set({ buying: false });
    }
  },

  claim: async () => {
    const before = get().account?.streak;
    const amount = before ? (before.rewards[before.day - 1] ?? 0) : 0;
    try {
      set({ account: readAccount(await store('POST', 'streak/claim')) });
      toast.success(t('shop.claimed', { amount: formatAmount(amount, i18n.language) }));
    } catch (e) {
      toast.error(errorText(e));
    }
  },

  wear: async (slot, entry, name) => {
    try {
      const wardrobe = readWardrobe(await invoke('zarvo_wardrobe_wear', { slot, id: entry?.id ?? null }));
      set({ wardrobe });
      toast.success(entry ? t('shop.put_on_done', { name }) : t('shop.took_off_done', { name }));
    } catch (e) {
      toast.error(errorText(e));
    }
  },

  importJava: async () => {
    try {
      set({ wardrobe: readWardrobe(await invoke('zarvo_wardrobe_import_java')) });
      toast.success(t('shop.import_done'));
    } catch (e) {
      const text = errorText(e);
      // The core answers a missing Java selection as an error of its own.
      if (/no Java/i.test(text)) toast.info(t('shop.import_none'));
      else toast.error(text);
    }
  },
}));
