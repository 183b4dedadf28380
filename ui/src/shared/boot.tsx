import { StrictMode, type ReactNode } from 'react';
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

export function mountPage(view: ReactNode, options: PageOptions = {}): void {
  if (window.__TDX_TEST_HOOKS__) {
    const prefs = useUiPreferenceStore.getState();
    Object.assign(window.__TDX_TEST_HOOKS__, { setCustomAccent: prefs.setCustomAccent, setLanguage: prefs.setLanguage });
  }
  reportPolicyViolations();
  followLanguageChanges();
  installTooltips();
  const root = createRoot(document.getElementById('root')!);
  root.render(
    <StrictMode>
      <I18nextProvider i18n={i18n}>
        {view}
        {options.toaster && <GlobalToaster />}
        {options.modalHost && <GlobalModalHost />}
      </I18nextProvider>
    </StrictMode>,
  );
  if (options.showAfterFirstPaint) {
    requestAnimationFrame(() => requestAnimationFrame(() => void ownWindow.show().catch(() => undefined)));
  }
}
