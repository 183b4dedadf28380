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
import { markUnseenWindow } from './windowSeen';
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

type FramePage = Pick<Document, 'visibilityState'>;
type FrameRequest = (run: () => void) => unknown;

/**
 * Runs `run` once what the page has drawn so far is on the screen: at its second animation frame
 * from now (the first frame paints it). A hidden page gets no animation frames (the web engine
 * paints only a window that is mapped), so there `run` runs at once; the paint follows when the
 * window is shown.
 */
export function afterPaint(run: () => void, page: FramePage = document, frame: FrameRequest = requestAnimationFrame): void {
  if (page.visibilityState !== 'visible') run();
  else frame(() => frame(run));
}

/**
 * Shows the page's own window, which the backend created hidden, once the page has painted: two
 * animation frames after its first render; a window that is not on the screen is shown as soon as
 * the first render is in, and its first paint follows. A failure to show is ignored.
 */
export function showWhenPainted(page: FramePage = document, frame: FrameRequest = requestAnimationFrame): void {
  afterPaint(() => void ownWindow.show().catch(() => undefined), page, frame);
}

/**
 * Resolves once the text faces (as `document.fonts.load` names them, "16px Inter") and the
 * pictures a page's first screen shows have loaded or failed, and at the latest after `capMs`.
 * Rendered before them, a first frame draws its words in the system's fonts and leaves its
 * pictures out, and redraws both a moment later. A face or picture that fails does not wait:
 * the page then draws with the fallback.
 */
export function firstScreenLoaded(faces: string[], pictures: string[], capMs = 1000, doc: Document = document): Promise<void> {
  const loads: Promise<unknown>[] = [];
  if (doc.fonts?.load) for (const face of faces) loads.push(doc.fonts.load(face).catch(() => undefined));
  for (const url of pictures) {
    const img = new Image();
    img.src = url;
    if (typeof img.decode === 'function') loads.push(img.decode().catch(() => undefined));
  }
  return new Promise<void>((resolve) => {
    const timer = setTimeout(resolve, capMs);
    void Promise.all(loads).then(() => {
      clearTimeout(timer);
      resolve();
    });
  });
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
  markUnseenWindow();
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
