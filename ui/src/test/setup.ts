import '@testing-library/jest-dom/vitest';
import { afterAll, afterEach, vi } from 'vitest';
import { configure } from '@testing-library/react';
import '../i18n';
import { cleanup } from '@testing-library/react';
import { setBridgeImplementation } from '../shared/bridge';

// The machine is shared with parallel builds: allow slow first renders.
configure({ asyncUtilTimeout: 5000 });

afterEach(() => {
  cleanup();
  setBridgeImplementation(null);
  localStorage.clear();
  sessionStorage.clear();
});

// The toaster removes a closed toast 200 ms later on a timer of its own. When that timer fires after
// a file's last test, the page environment is already gone and React throws from it ("window is not
// defined"), failing the whole run. Let such timers run out while the environment still exists.
afterAll(async () => {
  vi.useRealTimers(); // a file that left fake timers on would never see this wait end
  await new Promise((resolve) => setTimeout(resolve, 300));
});
