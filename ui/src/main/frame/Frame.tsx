import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { Link, Outlet, useLocation, useNavigate, useRouteError, isRouteErrorResponse } from 'react-router';
import { useTranslation } from 'react-i18next';
import { ArrowLeft, ArrowRight, Download, Gamepad2, Home, Layers, Package, Play, Settings, Shirt, ShoppingBag, Film, RotateCw } from 'lucide-react';
import { errorText, invoke } from '../../shared/bridge';
import { log } from '../../shared/log';
import { toast } from '../../shared/toast';
import { startDrag } from '../../shared/TitleBar';
import { afterPaint } from '../../shared/boot';
import { useUiPreferenceStore } from '../../stores/uiPreferences';
import { accountName, useAccountStore } from '../stores/accounts';
import { useSettingsDialog, useWelcomeSkip } from '../stores/dialogs';
import { useProfileStore } from '../stores/profiles';
import { useWindowEvents } from '../events/windowEvents';
import { takePendingDeepLinks } from '../events/deepLinks';
import { attachDropRouter } from '../events/dropRouter';
import { requestImportReview } from '../stores/importReview';
import { activeNavId, headerTitle, navEntries, shortcutTarget } from './nav';
import { ResizeHandles, WindowControls } from './WindowControls';
import { WelcomeScreen } from './Welcome';
import { DropOverlay } from './DropOverlay';
import { clipsAvailable } from './clipSupport';
import { AccountPopover } from '../accounts/AccountPopover';
import { AccountAvatar } from '../accounts/Avatar';
import { NewProfileDialogHost } from '../profiles/NewProfileDialog';
import { ImportReviewHost } from '../profiles/ImportReviewDialog';
import { useProfileGrouping } from '../profiles/grouping';
import { SettingsDialogHost } from '../settings/SettingsDialog';
import { ProfileSettingsDialogHost } from '../profile/ProfileSettingsDialog';
import { DuplicateDialogHost } from '../profile/DuplicateDialog';
import { BackgroundLayers } from './Backgrounds';
import { useFrameCovered } from './cover';

const ICONS: Record<string, typeof Play> = { play: Play, profiles: Layers, mods: Package, skins: Shirt, shop: ShoppingBag, clips: Film };

/** The stored theme applied at once from local storage, before its store has loaded. */
export function applyStoredThemeEarly(storage: Storage = localStorage, root: HTMLElement = document.documentElement) {
  try {
    const raw = storage.getItem('tandel-theme-storage');
    if (!raw) return;
    const state = JSON.parse(raw)?.state ?? {};
    const accent = state.accentColor;
    if (accent?.value) {
      root.style.setProperty('--accent', accent.value);
      if (accent.hoverValue) root.style.setProperty('--accent-hover', accent.hoverValue);
      const m = /^#?([0-9a-fA-F]{6})$/.exec(accent.value);
      if (m) {
        const n = parseInt(m[1], 16);
        root.style.setProperty('--accent-rgb', `${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255}`);
      }
    }
    if (state.radiusTheme !== undefined) {
      if (state.radiusTheme === 'flat') {
        root.classList.add('radius-flat');
        root.style.setProperty('--radius', '0px');
      } else {
        const size = ['sm', 'md', 'lg', 'xl', '2xl'].includes(state.radiusTheme) ? state.radiusTheme : 'md';
        root.style.setProperty('--radius', `var(--radius-${size})`);
      }
    }
  } catch (e) {
    log.warn('Failed to parse stored theme:', e);
  }
}

function useScrollbarVariables() {
  const radius = useUiPreferenceStore((s) => s.borderRadius);
  const accent = useUiPreferenceStore((s) => s.accentColor);
  useEffect(() => {
    const s = document.documentElement.style;
    s.setProperty('--scrollbar-thumb-color', '#2c2c31');
    s.setProperty('--scrollbar-thumb-hover-color', '#3a3a40');
    s.setProperty('--scrollbar-thumb-rgb', '44, 44, 49');
    s.setProperty('--scrollbar-radius', `${Math.max(2, Math.round(radius / 2))}px`);
  }, [radius, accent]);
}

export function RootFrame() {
  const navigate = useNavigate();
  const accountsLoaded = useAccountStore((s) => s.accountsLoaded);
  const active = useAccountStore((s) => s.activeAccount);
  const skipped = useWelcomeSkip((s) => s.skipped);
  const nav = useCallback((to: string) => navigate(to), [navigate]);

  useEffect(() => {
    void useAccountStore.getState().initializeAccounts();
    applyStoredThemeEarly();
    void takePendingDeepLinks();
    void useProfileStore
      .getState()
      .fetchProfiles()
      .then(() => useProfileStore.getState().refreshAppData());
    void useProfileGrouping.getState().load();
    let off: (() => void) | null = null;
    let gone = false;
    void attachDropRouter({
      requestPackImport: (path) => void requestImportReview(path),
      now: () => Date.now(),
    }).then((o) => (gone ? o() : (off = o)));
    return () => {
      gone = true;
      off?.();
    };
  }, []);
  useWindowEvents(nav);
  useScrollbarVariables();
  const welcome = !active && !skipped;
  const frame = useFrameAfterWelcome(accountsLoaded, welcome);
  // Under the welcome (or another layer over the whole window) the frame's animations stand.
  const still = useFrameCovered();

  if (!accountsLoaded)
    return (
      <>
        <ResizeHandles />
        <DropOverlay />
      </>
    );
  return (
    <>
      <ResizeHandles />
      {frame && <BackgroundLayers still={still} />}
      {frame && (
        <div className={still ? 'frame frame-still' : 'frame'}>
          <Sidebar />
          <div className="frame-main">
            <Header />
            <main className="frame-content">
              <Outlet />
            </main>
          </div>
        </div>
      )}
      <NewProfileDialogHost />
      <ImportReviewHost />
      <SettingsDialogHost />
      <ProfileSettingsDialogHost />
      <DuplicateDialogHost />
      {welcome && <WelcomeScreen fadeIn={frame} />}
      <DropOverlay />
    </>
  );
}

/**
 * Whether the frame is drawn, or may be drawn under a welcome screen that shows: at once without a
 * welcome, else once the welcome has been painted. Mounting the frame and its start page (the
 * figure among them) takes the page's thread for a second and more on a first start; in the same
 * commit as the welcome it kept the welcome's words and buttons off the screen that long. Once
 * true it stays, so a welcome shown after a sign-out lies over the frame that is there.
 */
function useFrameAfterWelcome(loaded: boolean, welcome: boolean): boolean {
  const [framed, setFramed] = useState(false);
  useEffect(() => {
    if (!loaded || framed) return;
    if (!welcome) {
      setFramed(true);
      return;
    }
    let live = true;
    afterPaint(() => live && setFramed(true));
    return () => {
      live = false;
    };
  }, [loaded, welcome, framed]);
  return framed || (loaded && !welcome);
}

function Sidebar() {
  const { t } = useTranslation();
  const entries = useMemo(() => navEntries(clipsAvailable(), navigator.userAgent), []);
  const navigate = useNavigate();
  const location = useLocation();
  const activeId = activeNavId(location.pathname);
  const showLabels = useUiPreferenceStore((s) => s.showNavLabels);
  const openSettings = useSettingsDialog((s) => s.open);
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    invoke<string>('get_app_version').then(setVersion, (e) => log.warn('Could not read the app version:', e));
  }, []);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const i = shortcutTarget(e, entries.length);
      if (i === null) return;
      e.preventDefault();
      navigate(`/${entries[i].id}`);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [entries, navigate]);
  return (
    <nav className="sidebar">
      <div className="sidebar-logo" onMouseDown={startDrag}>
        <img src="/logo.png" alt="" width={28} height={28} />
      </div>
      <ul className="nav-list">
        {entries.map((e, i) => {
          const Icon = ICONS[e.id] ?? Home;
          return (
            <li key={e.id}>
              <Link
                to={`/${e.id}`}
                className={`nav-item${activeId === e.id ? ' nav-active' : ''}`}
                aria-current={activeId === e.id ? 'page' : undefined}
                data-nav={e.id}
              >
                <Icon size={18} />
                {showLabels && <span>{t(e.labelKey)}</span>}
                {i < 9 && <kbd className="nav-hint">^{i + 1}</kbd>}
              </Link>
            </li>
          );
        })}
      </ul>
      <div className="sidebar-bottom">
        <button className="nav-item" data-nav="settings" onClick={() => openSettings()}>
          <Settings size={18} />
          {showLabels && <span>{t('nav.settings')}</span>}
        </button>
        <AccountButton />
        <div className="sidebar-version dim small">
          {t('nav.launcher')} v{version ?? '–'}
        </div>
      </div>
    </nav>
  );
}

function AccountButton() {
  const { t } = useTranslation();
  const active = useAccountStore((s) => s.activeAccount);
  const name = accountName(active);
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  const close = useCallback(() => setOpen(false), []);
  useEffect(() => {
    if (!open) return;
    const away = (e: MouseEvent) => {
      const target = e.target as Node;
      if (!ref.current?.contains(target) && !(target as Element).closest?.('.modal-layer')) setOpen(false);
    };
    document.addEventListener('mousedown', away);
    return () => document.removeEventListener('mousedown', away);
  }, [open]);
  return (
    <div className="account-anchor" ref={ref}>
      {open && <AccountPopover onClose={close} />}
      <button className="account-btn" data-testid="account-button" onClick={() => setOpen(!open)} aria-expanded={open}>
        <AccountAvatar uuid={active?.id} name={name} size={28} />
        <span className="account-text">
          <span className="account-name">{active ? name : t('nav.not_signed_in')}</span>
          <span className="dim small">{t('nav.account')}</span>
        </span>
      </button>
    </div>
  );
}

function Header() {
  const { t } = useTranslation();
  const location = useLocation();
  const navigate = useNavigate();
  const profiles = useProfileStore((s) => s.profiles);
  const settingsOpen = useSettingsDialog((s) => s.isOpen);
  const parts = location.pathname.replace(/^\/+/, '').split('/');
  const first = settingsOpen ? 'settings' : (parts[0] ?? '');
  // Pages outside the navigation carry the title of their own heading.
  const labelOf = (id: string) =>
    ['play', 'profiles', 'mods', 'skins', 'shop', 'clips', 'settings'].includes(id) ? t(`nav.${id}`) : id === 'sync-packs' ? t('sync.title') : null;
  let title = headerTitle(activeNavId('/' + first), labelOf);
  // A profile's name may be cut at the bar's end: its hint holds the whole title.
  let whole: string | undefined;
  if ((parts[0] === 'profiles' || parts[0] === 'profilesv2') && parts[1]) {
    const p = profiles.find((x) => x.id === parts[1]);
    if (p) {
      title += ` / ${p.name}`;
      whole = title;
    }
  }
  return (
    <header className="header" onMouseDown={startDrag}>
      <button className="icon-btn" title="Zurück" onClick={() => navigate(-1)}>
        <ArrowLeft size={16} />
      </button>
      <button className="icon-btn" title="Vor" onClick={() => navigate(1)}>
        <ArrowRight size={16} />
      </button>
      <h1 className="header-title" data-testid="header-title" title={whole}>
        {title}
      </h1>
      <div className="grow" />
      <UpdateButton />
      <InstancesButton />
      <WindowControls />
    </header>
  );
}

function UpdateButton() {
  const { t } = useTranslation();
  const [update, setUpdate] = useState<{ version: string } | null>(null);
  const [running, setRunning] = useState(false);
  useEffect(() => {
    const check = () =>
      invoke<{ version: string } | null>('check_update_available_command').then(
        (u) => setUpdate(u ?? null),
        (e) => log.warn('Update check failed:', e),
      );
    void check();
    const id = setInterval(check, 4 * 60 * 60 * 1000);
    return () => clearInterval(id);
  }, []);
  if (!update) return null;
  const click = () => {
    if (running) return;
    setRunning(true);
    void toast
      .promise(invoke('download_and_install_update_command'), {
        loading: t('header.update_downloading_toast'),
        success: t('header.update_installed'),
        error: (e) => t('header.update_failed', { error: errorText(e) }),
      })
      .catch(() => undefined)
      .finally(() => setRunning(false));
  };
  return (
    <button
      className="btn btn-accent btn-sm"
      title={running ? t('header.update_running') : t('header.update_tooltip', { version: update.version })}
      onClick={click}
    >
      <Download size={14} /> {t('header.update')} {update.version}
    </button>
  );
}

function InstancesButton() {
  const { t } = useTranslation();
  const [count, setCount] = useState<number | null>(null);
  useEffect(() => {
    const poll = () =>
      invoke<{ state?: unknown }[]>('get_processes').then(
        (list) => setCount((list ?? []).filter((p) => p.state === 'Running').length),
        () => setCount(0),
      );
    void poll();
    const id = setInterval(poll, 5000);
    return () => clearInterval(id);
  }, []);
  const tip =
    count === null ? t('common.loading') : count === 0 ? t('header.no_instances') : t('header.instances', { count });
  return (
    <button
      className="icon-btn instances-btn"
      title={tip}
      onClick={() =>
        invoke('open_minecraft_log_window', { crashedProcess: null }).catch((e) => toast.error(errorText(e)))
      }
    >
      <Gamepad2 size={16} />
      {count ? <span className="badge">{count}</span> : null}
    </button>
  );
}

export function ErrorPage() {
  const { t } = useTranslation();
  const error = useRouteError();
  const navigate = useNavigate();
  let title: string;
  let text: string;
  if (isRouteErrorResponse(error)) {
    title = t('errorBoundary.status', { status: error.status });
    text = error.statusText || (typeof error.data === 'string' ? error.data : JSON.stringify(error.data));
  } else if (error instanceof Error) {
    title = t('errorBoundary.title');
    text = error.message || t('errorBoundary.unknown');
  } else if (typeof error === 'string') {
    title = error;
    text = '';
  } else {
    title = t('errorBoundary.title');
    text = t('errorBoundary.unknown');
  }
  return (
    <div className="error-page">
      <h2>{title}</h2>
      {text && <p>{text}</p>}
      <div className="row gap">
        <button className="btn btn-accent" onClick={() => navigate('/play')}>
          <Home size={14} /> {t('errorBoundary.home')}
        </button>
        <button className="btn btn-ghost" onClick={() => window.location.reload()}>
          <RotateCw size={14} /> {t('errorBoundary.reload')}
        </button>
        <button className="btn btn-ghost" onClick={() => navigate(-1)}>
          <ArrowLeft size={14} /> {t('errorBoundary.back')}
        </button>
      </div>
    </div>
  );
}

