import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Loader2, Plus, Trash2, X } from 'lucide-react';
import { toast } from '../../shared/toast';
import { t as translate } from '../../i18n';
import { accountName, useAccountStore, type Account } from '../stores/accounts';
import { signIn } from '../frame/signIn';
import { AccountAvatar } from './Avatar';

/** Switches to an account and tells the user how it went. */
export async function switchAccount(accountId: string): Promise<void> {
  const outcome = await useAccountStore.getState().setActiveAccount(accountId);
  if (outcome.kind === 'expired') toast.error(translate('auth.session_expired'), { duration: 5000 });
  else if (outcome.kind === 'failed') toast.error(translate('auth.switch_failed', { error: outcome.error }), { duration: 3000 });
}

function AccountRow({ account, busy }: { account: Account; busy: boolean }) {
  const { t } = useTranslation();
  const [pressed, setPressed] = useState(false);
  const [switching, setSwitching] = useState(false);
  const name = accountName(account);
  const choose = async () => {
    if (busy || account.active) return;
    setPressed(true);
    await new Promise((r) => setTimeout(r, 80));
    setPressed(false);
    await new Promise((r) => setTimeout(r, 80));
    setSwitching(true);
    try {
      await switchAccount(account.id);
    } finally {
      setSwitching(false);
    }
  };
  return (
    <div
      className={`account-row${account.active ? ' active' : ''}${busy ? ' inert' : ''}`}
      style={{ transform: pressed ? 'scale(0.98)' : undefined, transition: 'transform 80ms' }}
      data-testid="account-row"
      onClick={() => void choose()}
    >
      <AccountAvatar uuid={account.id} name={name} size={24} />
      <span className="grow account-row-name">{name}</span>
      {switching && <Loader2 size={12} className="spin" />}
      {account.active && <span className="pill">{t('auth.active')}</span>}
      <button
        className="icon-btn"
        title={t('auth.remove_account')}
        aria-label={t('auth.remove_account')}
        disabled={busy}
        onClick={(e) => {
          e.stopPropagation();
          void useAccountStore.getState().removeAccount(account.id);
        }}
      >
        <Trash2 size={13} />
      </button>
    </div>
  );
}

/** The account list above the sidebar's account button. */
export function AccountPopover({ onClose }: { onClose: () => void }) {
  const { t } = useTranslation();
  const accounts = useAccountStore((s) => s.accounts);
  const busy = useAccountStore((s) => s.isLoading);
  const had = useRef(accounts.length);
  useEffect(() => {
    if (had.current > 0 && accounts.length === 0) onClose();
    had.current = accounts.length;
  }, [accounts.length, onClose]);
  return (
    <div className="account-popover" role="dialog" aria-label={t('auth.accounts_title')}>
      <div className="row between account-popover-head">
        <strong>{t('auth.accounts_title')}</strong>
        <button className="icon-btn" aria-label={t('common.close')} onClick={onClose}>
          <X size={14} />
        </button>
      </div>
      <div className="account-list">
        {accounts.length === 0 ? (
          busy ? (
            <div className="dim small">{t('auth.loading_accounts')}</div>
          ) : (
            <div className="account-empty">
              <div>{t('auth.no_accounts')}</div>
              <div className="dim small">{t('auth.add_to_start')}</div>
            </div>
          )
        ) : (
          accounts.map((a) => <AccountRow key={a.id} account={a} busy={busy} />)
        )}
      </div>
      <button className="btn btn-accent account-add" disabled={busy} onClick={() => void signIn()}>
        <Plus size={14} /> {busy ? t('auth.processing') : t('auth.add_account')}
      </button>
    </div>
  );
}
