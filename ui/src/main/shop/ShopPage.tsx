import { useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Backpack, Crown, Feather, Gem, Hammer, PawPrint, Shield, Shirt, Sparkles, Package } from 'lucide-react';
import { SearchField } from '../../shared/SearchField';
import { useAccountStore } from '../stores/accounts';
import { formatAmount, SLOT_LABEL, TABS, tabCount, visibleEntries, type ShopEntry, type SortKey } from './shopLogic';
import { useShopStore } from './shopStore';
import { ShopHeader } from './ShopHeader';
import { ShopDetail, WardrobeSection } from './ShopDetail';

const SLOT_ICON: Record<string, typeof Feather> = { wings: Feather, head: Crown, back: Backpack, cape: Shirt, pet: PawPrint, aura: Sparkles, totem: Gem, shield: Shield, mace: Hammer };
const TAB_LABEL: Record<string, string> = {
  all: 'shop.tab_all',
  wings: 'shop.tab_wings',
  head: 'shop.tab_head',
  back: 'shop.tab_back',
  cape: 'shop.tab_capes',
  pet: 'shop.tab_pets',
  aura: 'shop.tab_auras',
  totem: 'shop.tab_totems',
  weapons: 'shop.tab_weapons',
};

// Pictures that failed to load, for as long as the window stays open.
const brokenPictures = new Set<string>();

/** The cosmetic's picture, or its slot's symbol when there is none. */
export function CosmeticPicture({ entry, size }: { entry: ShopEntry; size: number }) {
  const [broken, setBroken] = useState(() => brokenPictures.has(entry.id));
  const Icon = SLOT_ICON[entry.slot] ?? Package;
  if (broken) return <Icon size={size * 0.45} className="cosmetic-symbol" aria-label={entry.slot} />;
  return (
    <img
      src={`/cosmetics/${entry.id}.png`}
      alt=""
      width={size}
      height={size}
      onError={() => {
        brokenPictures.add(entry.id);
        setBroken(true);
      }}
    />
  );
}

export function ShopPage() {
  const { t } = useTranslation();
  const accountId = useAccountStore((s) => s.activeAccount?.id ?? null);
  const { entries, error } = useShopStore();
  useEffect(() => {
    void useShopStore.getState().load();
    void useShopStore.getState().loadWardrobe();
  }, []);
  useEffect(() => {
    if (accountId) void useShopStore.getState().loadAccount();
    else useShopStore.getState().clearAccount();
  }, [accountId]);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      const el = document.activeElement;
      if (el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT' || el.getAttribute('role') === 'listbox')) return;
      const s = useShopStore.getState();
      if (s.confirming) s.setConfirming(false);
      else s.select(null);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
  return (
    <div className="shop-page" data-testid="shop-page">
      <ShopHeader />
      {error ? (
        <div className="empty-state">
          <h3>{t('shop.unreachable')}</h3>
          <p className="dim small">{error}</p>
          <button className="btn" onClick={() => void useShopStore.getState().load()}>
            {t('shop.try_again')}
          </button>
        </div>
      ) : (
        <div className="shop-body">
          <ShopGrid entries={entries} />
          <div className="shop-side column gap">
            <ShopDetail />
            <WardrobeSection />
          </div>
        </div>
      )}
    </div>
  );
}

function ShopGrid({ entries }: { entries: ShopEntry[] | null }) {
  const { t, i18n } = useTranslation();
  const account = useShopStore((s) => s.account);
  const wardrobe = useShopStore((s) => s.wardrobe);
  const selectedId = useShopStore((s) => s.selectedId);
  const [tab, setTab] = useState('all');
  const [search, setSearch] = useState('');
  const [sort, setSort] = useState<SortKey>('price_desc');
  const [hideOwned, setHideOwned] = useState(false);
  const owned = useMemo(() => account?.owned ?? [], [account]);
  const shown = useMemo(() => visibleEntries(entries ?? [], { tab, search, sort, hideOwned: hideOwned && !!account, owned }), [entries, tab, search, sort, hideOwned, account, owned]);
  const worn = new Set(Object.values(wardrobe?.worn ?? {}));
  return (
    <section className="shop-grid-area column gap">
      <div className="segmented shop-tabs" role="tablist">
        {TABS.map((x) => (
          <button key={x.id} role="tab" aria-selected={tab === x.id} className={tab === x.id ? 'on' : ''} onClick={() => setTab(x.id)}>
            {t(TAB_LABEL[x.id])} <span className="dim small">{entries ? tabCount(entries, x.id) : '–'}</span>
          </button>
        ))}
      </div>
      <div className="row gap">
        <SearchField placeholder={t('shop.search')} value={search} onChange={setSearch} />
        <select aria-label={t('shop.sort')} value={sort} onChange={(e) => setSort(e.target.value as SortKey)}>
          <option value="price_desc">{t('shop.sort_price_desc')}</option>
          <option value="price_asc">{t('shop.sort_price_asc')}</option>
          <option value="name">{t('shop.sort_name')}</option>
        </select>
        {account && (
          <label className="check-row small">
            <input type="checkbox" checked={hideOwned} onChange={(e) => setHideOwned(e.target.checked)} /> {t('shop.hide_owned')}
          </label>
        )}
        <span className="dim small" data-testid="shop-count">
          {shown.length}/{entries?.length ?? 0}
        </span>
      </div>
      {entries === null ? (
        <div className="shop-grid">
          {Array.from({ length: 12 }, (_, i) => (
            <div key={i} className="shop-card skeleton" />
          ))}
        </div>
      ) : shown.length === 0 ? (
        <div className="empty-state">
          <h3>{t('shop.nothing')}</h3>
          <p className="dim">{t('shop.nothing_hint')}</p>
        </div>
      ) : (
        <div className="shop-grid">
          {shown.map((e) => {
            const isOwned = owned.includes(e.id);
            const poor = !!account && !account.infinite && account.shards < e.price;
            return (
              <button key={e.id} className={`shop-card${selectedId === e.id ? ' selected' : ''}`} data-testid="shop-card" onClick={() => useShopStore.getState().select(e.id)}>
                <CosmeticPicture entry={e} size={96} />
                <span className="dim small">{SLOT_LABEL[e.slot] ? t(SLOT_LABEL[e.slot]) : e.slot}</span>
                <span className={`small${poor && !isOwned ? ' dim' : ''}`}>{isOwned ? (worn.has(e.id) ? t('shop.worn') : t('shop.owned')) : formatAmount(e.price, i18n.language)}</span>
                <strong>{e.name}</strong>
              </button>
            );
          })}
        </div>
      )}
    </section>
  );
}
