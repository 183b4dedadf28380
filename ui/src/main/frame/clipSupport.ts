import { invoke } from '../../shared/bridge';
import { log } from '../../shared/log';

let available = false;

/** Decided once before the main page renders: on Linux clips are never offered. */
export async function checkClipSupport(platform: string = navigator.userAgent): Promise<void> {
  try {
    if (/windows/i.test(platform)) available = true;
    else if (/mac os|macintosh/i.test(platform)) available = (await invoke<boolean>('capture_supported')) === true;
    else available = false;
  } catch (e) {
    log.warn('Could not check clip support', e);
    available = false;
  }
}

export const clipsAvailable = () => available;
