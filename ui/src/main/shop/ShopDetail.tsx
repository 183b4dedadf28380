import { useTranslation } from 'react-i18next';
import { useAccountStore } from '../stores/accounts';
import { canAfford, formatAmount, shortfall, SLOT_LABEL } from './shopLogic';
import { useShopStore } from './shopStore';
import { CosmeticPicture } from './ShopPage';

/** The selected cosmetic: price, status, buying with its confirmation, wearing. */
export function ShopDetail() {
  const { t, i18n } = useTranslation();
  const signedIn = useAccountStore((s) => !!s.activeAccount);
  const { entries, selectedId, account, wardrobe, confirming, buying } = useShopStore();
  const entry = entries?.find((e) => e.id === selectedId);
  if (!entry)
    return (
      <aside className="shop-detail empty-state">
        <h3>{t('shop.pick')}</h3>
        <p className="dim">{t('shop.pick_hint')}</p>
      </aside>
    );
  const owned = !!account?.owned.includes(entry.id);
  const worn = wardrobe?.worn[entry.slot] === entry.id;
  const affordable = canAfford(account, entry.price);
  const short = shortfall(account, entry.price);
  const after = account ? account.shards - entry.price : 0;
  const amount = (n: number) => formatAmount(n, i18n.language);
  const s = useShopStore.getState();
  return (
    <aside className="shop-detail column gap" data-testid="shop-detail">
      <CosmeticPicture entry={entry} size={160} />
      <span className="dim small">{SLOT_LABEL[entry.slot] ? t(SLOT_LABEL[entry.slot]) : entry.slot}</span>
      <h3>{entry.name}</h3>
      <span className="dim small">{entry.id}</span>
      <div className="row between">
        <span>{t('shop.price')}</span>
        <strong>{amount(entry.price)}</strong>
      </div>
      {signedIn && account && (owned ? (
        <div className="row between">
          <span>{t('shop.status')}</span>
          <strong>{worn ? t('shop.worn') : t('shop.owned')}</strong>
        </div>
      ) : !account.infinite ? (
        <div className="row between">
          <span>{t('shop.after_purchase')}</span>
          <strong className={after < 0 ? 'err-text' : ''}>{amount(after)}</strong>
        </div>
      ) : null)}
      {owned ? (
        <>
          <button className="btn btn-accent" title={worn ? undefined : t('shop.wear_tooltip')} onClick={() => void s.wear(entry.slot, worn ? null : entry, entry.name)}>
            {worn ? t('shop.take_off') : t('shop.put_on')}
          </button>
          <span className="dim small">{t('shop.java_hint')}</span>
        </>
      ) : confirming ? (
        <div className="column gap confirm-box" data-testid="buy-confirm">
          <span>{account?.infinite ? t('shop.confirm_free') : t('shop.confirm_text', { price: amount(entry.price), left: amount(after) })}</span>
          <div className="row gap">
            <button className="btn" onClick={() => s.setConfirming(false)}>
              {t('common.cancel')}
            </button>
            <button className="btn btn-accent" disabled={buying} onClick={() => void s.buy(entry)}>
              {t('shop.confirm')}
            </button>
          </div>
        </div>
      ) : (
        <>
          <button className="btn btn-accent" disabled={!account || !affordable} title={account && !affordable ? t('shop.not_enough') : undefined} onClick={() => s.setConfirming(true)}>
            {t('shop.buy_for', { price: amount(entry.price) })}
          </button>
          {short > 0 && <span className="err-text small">{t('shop.short', { amount: amount(short) })}</span>}
        </>
      )}
    </aside>
  );
}

/** The companion client's wardrobe: the own cape, and taking over the Java selection. */
export function WardrobeSection() {
  const { t } = useTranslation();
  const wardrobe = useShopStore((s) => s.wardrobe);
  return (
    <section className="wardrobe column gap" data-testid="wardrobe">
      <h3>{t('shop.wardrobe')}</h3>
      {wardrobe?.custom_cape && (
        <div className="row between">
          <span>{t('shop.own_cape')}</span>
          <button className="btn btn-sm" onClick={() => void useShopStore.getState().wear('cape', null, t('shop.own_cape'))}>
            {t('shop.take_off')}
          </button>
        </div>
      )}
      <button className="btn" title={t('shop.import_tooltip')} onClick={() => void useShopStore.getState().importJava()}>
        {t('shop.import_java')}
      </button>
    </section>
  );
}
