import { mountPage } from '../shared/boot';
import { windowLabel } from '../shared/bridge';
import { checkClipSupport } from './frame/clipSupport';
import { App } from './App';
import { CaptureOverlay } from '../clip/CaptureOverlay';
import { noteTextFont } from '../shared/fonts';

document.documentElement.addEventListener('contextmenu', (e) => e.preventDefault());

void checkClipSupport().finally(() => {
  // The clip overlay window shows the same page: only the card of a saved or failed clip.
  const overlay = windowLabel() === 'clip-overlay';
  mountPage(overlay ? <CaptureOverlay /> : <App />, { toaster: !overlay, modalHost: !overlay });
  if (!overlay) void noteTextFont();
});
