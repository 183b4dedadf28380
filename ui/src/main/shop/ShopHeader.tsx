import { useTranslation } from 'react-i18next';
import { useAccountStore } from '../stores/accounts';
import { formatAmount, formatNext, formatShards, streakMarks, todaysReward } from './shopLogic';
import { useShopStore } from './shopStore';

/** Shards with the rank badge, and the daily bonus. */
export function ShopHeader() {
  const { t, i18n } = useTranslation();
  const signedIn = useAccountStore((s) => !!s.activeAccount);
  const account = useShopStore((s) => s.account);
  const accountError = useShopStore((s) => s.accountError);
  const streak = account?.streak ?? null;
  const reward = todaysReward(streak);
  const tooltip = streak ? streak.rewards.slice(0, 7).map((r, i) => `${t('shop.day_of', { day: i + 1 })}: +${formatAmount(r, i18n.language)}`).join('\n') : undefined;
  return (
    <header className="shop-head row gap">
      <h1 className="grow">{t('nav.shop')}</h1>
      {!signedIn ? (
        <span className="dim">{t('shop.sign_in_to_spend')}</span>
      ) : accountError ? (
        <button className="btn btn-sm" title={accountError} onClick={() => void useShopStore.getState().loadAccount()}>
          {t('shop.account_not_loaded')}
        </button>
      ) : (
        <>
          <div className="shards column" data-testid="shards">
            <span className="dim small">{t('shop.shards')}</span>
            <strong>
              {formatShards(account, i18n.language)}
              {account?.rank === 'dev' ? <span className="pill">{t('shop.dev')}</span> : account?.rank ? <span className="pill">VIP ×{account.factor}</span> : null}
            </strong>
          </div>
          {streak && (
            <div className="daily column" title={tooltip} data-testid="daily-bonus">
              <span className="dim small">{t('shop.daily_bonus')}</span>
              <div className="row gap streak-marks">
                {streakMarks(streak).map((m, i) => (
                  <span key={i} className={`streak-mark ${m}`} />
                ))}
              </div>
              {streak.claimed ? (
                <span className="dim small">{t('shop.next_in', { time: formatNext(streak.next) })}</span>
              ) : (
                <button className="btn btn-sm btn-accent" onClick={() => void useShopStore.getState().claim()}>
                  {t('shop.claim', { amount: formatAmount(reward, i18n.language) })}
                </button>
              )}
            </div>
          )}
        </>
      )}
    </header>
  );
}
