import { useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Pencil, Plus, Trash2 } from 'lucide-react';
import { SearchField } from '../../shared/SearchField';
import { useDebounced } from '../../shared/timers';
import { EmptyState } from '../../shared/EmptyState';
import { showModal } from '../../shared/modals';
import { setDiscordActivity } from '../events/discord';
import { signIn } from '../frame/signIn';
import { useAccountStore } from '../stores/accounts';
import { SkinStill } from '../model/SkinStill';
import { filterSkins, isAppliedSkin, skinDataUrl, type MinecraftSkin } from './skinPageLogic';
import { useSkinLibrary } from './skinLibrary';
import { useSkinStore } from './skinStore';
import { SKIN_DIALOG, SkinDialog } from './SkinDialog';

export const CARD_WIDTH = 176;
export const CARD_HEIGHT = 280;

export function openSkinDialog(skin: MinecraftSkin | null) {
  if (skin) useSkinStore.getState().setSelectedSkinId(skin.id);
  showModal(SKIN_DIALOG, <SkinDialog skin={skin} />);
}

export function SkinsPage() {
  const { t } = useTranslation();
  const account = useAccountStore((s) => s.activeAccount);
  const accountsLoaded = useAccountStore((s) => s.accountsLoaded);
  const accountError = useAccountStore((s) => s.error);
  const count = useSkinLibrary((s) => s.skins.length);
  const [search, setSearch] = useState('');
  const query = useDebounced(search, 250);
  useEffect(() => setDiscordActivity('Browsing Skins'), []);
  useEffect(() => {
    if (account) void useSkinLibrary.getState().load();
  }, [account]);
  // The launcher's record changes behind the page too (read back from the services after a
  // sign-in or an account switch): the mark follows it.
  const skinRevision = useSkinStore((s) => s.skinRevision);
  useEffect(() => {
    if (account && skinRevision > 0) void useSkinLibrary.getState().loadApplied();
  }, [account, skinRevision]);

  let body;
  if (!accountsLoaded) body = <p className="dim">{t('skins.loading_account')}</p>;
  else if (!account && accountError) body = <EmptyState title={t('skins.account_error')} hint={accountError} />;
  else if (!account)
    body = (
      <div className="empty-state">
        <h3>{t('skins.signed_out_title')}</h3>
        <p className="dim">{t('skins.signed_out_text')}</p>
        <button className="btn btn-accent" onClick={() => void signIn()}>
          {t('skins.sign_in')}
        </button>
      </div>
    );
  else body = <SkinGrid query={query} />;

  return (
    <div className="skins-page" data-testid="skins-page">
      <header className="page-head row gap">
        <div className="grow">
          <h1>
            {t('skins.title')} {account && <span className="dim count">{count}</span>}
          </h1>
          <p className="dim">{t('skins.subtitle')}</p>
        </div>
        {account && (
          <>
            <SearchField placeholder={t('skins.search')} value={search} onChange={setSearch} />
            <button className="btn btn-accent" onClick={() => openSkinDialog(null)}>
              <Plus size={14} /> {t('skins.add')}
            </button>
          </>
        )}
      </header>
      {body}
    </div>
  );
}

function SkinGrid({ query }: { query: string }) {
  const { t } = useTranslation();
  const { skins, loading, error, applied, parseError } = useSkinLibrary();
  const shown = useMemo(() => filterSkins(skins, query), [skins, query]);
  if (loading && skins.length === 0) return <p className="dim">{t('skins.loading')}</p>;
  if (error) return <p className="err-text">{error}</p>;
  return (
    <>
      {parseError && <p className="warn-text small">{t('skins.parse_failed')}</p>}
      {query && shown.length === 0 ? (
        <p className="dim">{t('skins.no_match')}</p>
      ) : (
        <div className="skin-grid">
          <button className="skin-card add-card" onClick={() => openSkinDialog(null)} data-testid="add-skin-card">
            <Plus size={28} />
            <span className="dim small">{t('skins.add_card_hint')}</span>
            <strong>{t('skins.add_card')}</strong>
          </button>
          {shown.map((s) => (
            <SkinCard key={s.id} skin={s} applied={isAppliedSkin(s, applied)} />
          ))}
        </div>
      )}
    </>
  );
}

function SkinCard({ skin, applied }: { skin: MinecraftSkin; applied: boolean }) {
  const { t } = useTranslation();
  const selected = useSkinStore((s) => s.selectedSkinId === skin.id);
  const options = useMemo(() => ({ skin: skinDataUrl(skin.base64_data), variant: skin.variant }), [skin.base64_data, skin.variant]);
  return (
    <div className={`skin-card${selected ? ' selected' : ''}`} data-testid="skin-card" role="button" tabIndex={0} onClick={() => openSkinDialog(skin)} onKeyDown={(e) => e.key === 'Enter' && openSkinDialog(skin)}>
      <SkinStill options={options} width={CARD_WIDTH} height={CARD_HEIGHT} alt={skin.name} />
      {applied && <span className="pill skin-applied">{t('skins.applied')}</span>}
      <div className="skin-card-actions">
        <button className="icon-btn" aria-label={t('skins.edit')} onClick={(e) => (e.stopPropagation(), openSkinDialog(skin))}>
          <Pencil size={14} />
        </button>
        <button className="icon-btn" aria-label={t('skins.delete')} onClick={(e) => (e.stopPropagation(), void useSkinLibrary.getState().remove(skin))}>
          <Trash2 size={14} />
        </button>
      </div>
      <div className="skin-card-foot">
        <span className="tag">{skin.variant === 'slim' ? t('skins.slim') : t('skins.classic')}</span>
        <span className="skin-name">{skin.name}</span>
      </div>
    </div>
  );
}
