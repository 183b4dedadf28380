import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { FolderOpen, Loader2, X } from 'lucide-react';
import { errorText, invoke, openPath } from '../../shared/bridge';
import { toast } from '../../shared/toast';
import { log } from '../../shared/log';
import { useDebounced } from '../../shared/timers';
import { i18n } from '../../i18n';
import { setDiscordActivity } from '../events/discord';
import { useSettingsDialog } from '../stores/dialogs';
import { SearchFilter } from './controls';
import { queueConfigRead, queueConfigSave, withHooks, type LauncherConfig } from './config';
import { saveErrorText } from './saveErrorLogic';
import { searchMatches, tabById, TABS, SEARCHABLE_TABS, type TabId } from './sections';
import { GeneralTab } from './GeneralTab';
import { AdvancedTab } from './AdvancedTab';
import { AppearanceTab } from './AppearanceTab';
import { DebugTab } from './DebugTab';
import { SearchField } from '../../shared/SearchField';

export const AUTO_SAVE_MS = 500;

/** Drawn by the frame while the settings dialog store is open. */
export function SettingsDialogHost() {
  const open = useSettingsDialog((s) => s.isOpen);
  if (!open) return null;
  return <SettingsDialog />;
}

export function SettingsDialog() {
  const { t } = useTranslation();
  const initialTab = useSettingsDialog((s) => s.tab);
  const only = useSettingsDialog((s) => s.only);
  const close = useSettingsDialog((s) => s.close);
  const [tab, setTab] = useState<TabId>(() => tabById(initialTab).id);
  const [saved, setSaved] = useState<LauncherConfig | null>(null);
  const [temp, setTemp] = useState<LauncherConfig | null>(null);
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [searchText, setSearchText] = useState('');
  const search = useDebounced(searchText, 150).trim().toLowerCase();
  const [activeSection, setActiveSection] = useState<string | null>(null);
  const scrollRef = useRef<HTMLDivElement>(null);
  const suppressTracking = useRef(0);

  const load = useCallback(() => {
    setLoading(true);
    setLoadError(null);
    // After the saves of an earlier opening, so a quick reopen shows what they stored.
    queueConfigRead().then(
      (config) => {
        const c = config ? withHooks(config) : null;
        setSaved(c);
        setTemp(c);
        setLoading(false);
      },
      (e) => {
        setLoadError(errorText(e));
        setLoading(false);
      },
    );
  }, []);

  useEffect(() => {
    setDiscordActivity('Configuring Settings');
    load();
  }, [load]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && close();
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [close]);

  // What is on screen now, for the save on close.
  const latest = useRef({ temp, saved });
  latest.current = { temp, saved };

  // Automatic save: the whole edited copy, 500 ms after the last change.
  useEffect(() => {
    if (!temp || !saved) return;
    const sent = JSON.stringify(temp);
    if (sent === JSON.stringify(saved)) return;
    const id = setTimeout(async () => {
      setSaving(true);
      try {
        const stored = await queueConfigSave(temp);
        const next = stored && typeof stored === 'object' ? withHooks(stored) : temp;
        setSaved(next);
        // A stored form that differs from what was sent replaces the copy, unless edited meanwhile.
        setTemp((now) => (now && JSON.stringify(now) === sent ? next : now));
        toast.success(t('settings.auto_saved'), { id: 'settings-auto-save', duration: 2000 });
      } catch (e) {
        log.error('Auto-save failed:', e);
        toast.error(t('settings.auto_save_failed', { error: saveErrorText(errorText(e)) }), { id: 'settings-auto-save' });
      } finally {
        setSaving(false);
      }
    }, AUTO_SAVE_MS);
    return () => clearTimeout(id);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- a new `t` (language change) must not restart the save timer
  }, [temp, saved]);

  // Closing the dialog while a change waits for its automatic save saves it at once.
  useEffect(
    () => () => {
      const { temp: edited, saved: stored } = latest.current;
      if (!edited || !stored || JSON.stringify(edited) === JSON.stringify(stored)) return;
      queueConfigSave(edited).catch((e) => {
        log.error('Auto-save failed:', e);
        toast.error(i18n.t('settings.auto_save_failed', { error: saveErrorText(errorText(e)) }), { id: 'settings-auto-save' });
      });
    },
    [],
  );

  const update = useCallback((patch: Partial<LauncherConfig>) => setTemp((c) => (c ? { ...c, ...patch } : c)), []);

  const english = useMemo(() => i18n.getFixedT('en'), []);
  const filter = useMemo(() => (search ? searchMatches(search, (k) => t(k), (k) => english(k) as string) : null), [search, t, english]);

  const chooseTab = (id: TabId) => {
    setTab(id);
    setSearchText('');
    scrollRef.current?.scrollTo?.({ top: 0 });
  };

  const onScroll = () => {
    if (Date.now() < suppressTracking.current || !scrollRef.current) return;
    const top = scrollRef.current.getBoundingClientRect().top;
    let current: string | null = null;
    scrollRef.current.querySelectorAll<HTMLElement>('[data-section]').forEach((el) => {
      if (el.getBoundingClientRect().top - top <= 80) current = el.dataset.section ?? null;
    });
    setActiveSection(current);
  };
  const goToSection = (id: string) => {
    suppressTracking.current = Date.now() + 500;
    setActiveSection(id);
    document.getElementById(`settings-section-${id}`)?.scrollIntoView?.({ behavior: 'smooth', block: 'start' });
  };

  const openDirectory = async () => {
    try {
      const dir = await invoke<string>('get_launcher_directory');
      await openPath(dir);
    } catch (e) {
      toast.error(t('settings.open_directory_failed', { error: errorText(e) }));
    }
  };

  const tabDef = tabById(tab);
  const visibleTabs = only ? [tabDef] : TABS;
  const title = only ? t(tabDef.titleKey) : t('settings.title');

  const renderTab = (id: TabId) => {
    if (!saved || !temp) return null;
    if (id === 'general') return <GeneralTab saved={saved} temp={temp} update={update} saving={saving} />;
    if (id === 'advanced') return <AdvancedTab temp={temp} update={update} saving={saving} />;
    if (id === 'appearance') return <AppearanceTab config={saved} />;
    return <DebugTab temp={temp} update={update} saving={saving} />;
  };

  let content;
  if (loading) content = <div className="empty-state dim">{t('settings.loading')}</div>;
  else if (loadError !== null)
    content = (
      <div className="empty-state">
        <h3>{t('settings.load_error_title')}</h3>
        <p className="err-text">{loadError}</p>
        <button className="btn btn-accent" onClick={load}>
          {t('settings.try_again')}
        </button>
      </div>
    );
  else if (!temp) content = <div className="empty-state">{t('settings.no_config')}</div>;
  else if (filter) {
    const order = [tab, ...SEARCHABLE_TABS.filter((x) => x !== tab)].filter((x) => SEARCHABLE_TABS.includes(x));
    content = (
      <SearchFilter.Provider value={filter}>
        <div className="settings-search-head">
          <h3>{t('settings.search_results')}</h3>
          <span className="dim">"{searchText.trim()}"</span>
        </div>
        {filter.size === 0 && <p className="dim">{t('settings.no_results')}</p>}
        {order.map((id) => (
          <div key={id}>{renderTab(id)}</div>
        ))}
      </SearchFilter.Provider>
    );
  } else
    content = (
      <>
        <div className="settings-tab-head">
          <h2>{t(tabDef.titleKey)}</h2>
          <p className="dim small">{t(tabDef.descriptionKey)}</p>
        </div>
        {renderTab(tab)}
      </>
    );

  return (
    <div className="modal-layer" data-modal-id="settings" style={{ zIndex: 1000 }}>
      <div className="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && close()}>
        <div className="modal-panel settings-dialog" role="dialog" aria-modal="true" aria-label={title}>
          <div className="modal-header">
            <div className="modal-titles">
              <h2 className="modal-title">{title}</h2>
            </div>
            {saving && <Loader2 size={14} className="spin dim" />}
            <button className="btn btn-ghost btn-sm" title={t('settings.open_directory_tooltip')} onClick={() => void openDirectory()}>
              <FolderOpen size={14} /> {t('settings.open_directory')}
            </button>
            <button type="button" className="icon-btn" aria-label={t('common.close_modal')} onClick={close}>
              <X size={16} />
            </button>
          </div>
          <div className="settings-body">
            {!only && (
              <nav className="settings-nav">
                <SearchField placeholder={t('settings.search_placeholder')} value={searchText} onChange={setSearchText} />
                {visibleTabs.map((x) => (
                  <div key={x.id}>
                    <button className={`settings-tab${x.id === tab ? ' on' : ''}`} aria-current={x.id === tab ? 'page' : undefined} onClick={() => chooseTab(x.id)}>
                      {t(x.titleKey)}
                    </button>
                    {x.id === tab && !search && (
                      <div className="settings-section-links">
                        {x.sections.map((s) => (
                          <button key={s.id} className={`section-link${activeSection === s.id ? ' on' : ''}`} onClick={() => goToSection(s.id)}>
                            {t(s.titleKey)}
                          </button>
                        ))}
                      </div>
                    )}
                  </div>
                ))}
              </nav>
            )}
            <div className="settings-content" ref={scrollRef} onScroll={onScroll}>
              {content}
            </div>
          </div>
        </div>
      </div>
    </div>
  );
}
