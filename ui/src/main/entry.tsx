import { mountPage } from '../shared/boot';
import { windowLabel } from '../shared/bridge';
import { checkClipSupport } from './frame/clipSupport';
import { App } from './App';

document.documentElement.addEventListener('contextmenu', (e) => e.preventDefault());

void checkClipSupport().finally(() => {
  // The clip overlay window shows the same page; its view belongs to the capture feature.
  const overlay = windowLabel() === 'clip-overlay';
  mountPage(overlay ? <div className="clip-overlay" /> : <App />, { toaster: !overlay, modalHost: !overlay });
});
