import { firstScreenLoaded, mountPage } from '../shared/boot';
import { windowLabel } from '../shared/bridge';
import { checkClipSupport } from './frame/clipSupport';
import { App } from './App';
import { CaptureOverlay } from '../clip/CaptureOverlay';
import { noteTextFont } from '../shared/fonts';

document.documentElement.addEventListener('contextmenu', (e) => e.preventDefault());

// The first screen (a first start's welcome) is drawn whole in the window's first frame: its
// words in the pages' faces (the body's Inter, the headings' Archivo) and its logo. Rendered
// before them, it drew the words in the system's fonts and no logo, and redrew them a moment later.
const firstScreen = firstScreenLoaded(['16px Inter', '16px Archivo'], ['/logo.png']);

void Promise.all([checkClipSupport(), firstScreen]).finally(() => {
  // The clip overlay window shows the same page: only the card of a saved or failed clip.
  const overlay = windowLabel() === 'clip-overlay';
  mountPage(overlay ? <CaptureOverlay /> : <App />, { toaster: !overlay, modalHost: !overlay });
  if (!overlay) void noteTextFont();
});
