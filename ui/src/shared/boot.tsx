import { StrictMode, useEffect, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import { i18n, followLanguageChanges } from '../i18n';
import { useUiPreferenceStore } from '../stores/uiPreferences';
import '../stores/fontPreferences';
import { ownWindow } from './bridge';
import { reportPolicyViolations } from './log';
import { GlobalToaster } from './Toaster';
import { GlobalModalHost } from './modals';
import { installTooltips } from './tooltips';
import '../styles/globals.css';

export interface PageOptions {
  toaster?: boolean;
  modalHost?: boolean;
  /** Secondary windows are created hidden and show themselves after their first paint. */
  showAfterFirstPaint?: boolean;
}

declare global {
  interface Window {
    /** Present only when a page test put it there: the preference actions it drives. */
    __TDX_TEST_HOOKS__?: Record<string, unknown>;
  }
}

/**
 * Shows the page's own window, which the backend created hidden, once the page has painted: two
 * animation frames after its first render. A window that is not on the screen leaves its page
 * hidden, and a hidden page gets no animation frames (the web engine paints only a window that is
 * mapped), so such a window is shown as soon as the first render is in; its first paint follows.
 * A failure to show is ignored.
 */
export function showWhenPainted(page: Pick<Document, 'visibilityState'> = document, frame: (run: () => void) => unknown = requestAnimationFrame): void {
  const show = () => void ownWindow.show().catch(() => undefined);
  if (page.visibilityState !== 'visible') show();
  else frame(() => frame(show));
}

/** Runs `then` once, after the first commit of the tree it closes. */
function AfterFirstRender({ then }: { then: () => void }) {
  useEffect(then, [then]);
  return null;
}

export function mountPage(view: ReactNode, options: PageOptions = {}): void {
  if (window.__TDX_TEST_HOOKS__) {
    const prefs = useUiPreferenceStore.getState();
    Object.assign(window.__TDX_TEST_HOOKS__, { setCustomAccent: prefs.setCustomAccent, setLanguage: prefs.setLanguage });
  }
  reportPolicyViolations();
  followLanguageChanges();
  installTooltips();
  let shown = false;
  const show = () => {
    if (shown) return;
    shown = true;
    showWhenPainted();
  };
  const root = createRoot(document.getElementById('root')!);
  root.render(
    <StrictMode>
      <I18nextProvider i18n={i18n}>
        {view}
        {options.toaster && <GlobalToaster />}
        {options.modalHost && <GlobalModalHost />}
        {options.showAfterFirstPaint && <AfterFirstRender then={show} />}
      </I18nextProvider>
    </StrictMode>,
  );
}
