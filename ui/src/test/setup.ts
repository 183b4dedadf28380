import '@testing-library/jest-dom/vitest';
import { afterAll, afterEach, expect, vi } from 'vitest';
import { configure } from '@testing-library/react';
import '../i18n';
import { cleanup } from '@testing-library/react';
import { toast } from 'sonner';
import { setBridgeImplementation, setCallCheck } from '../shared/bridge';
import { contractViolation, type CommandContract } from './commandContract.js';
import contract from './commandContract.json';

// The machine is shared with parallel builds: allow slow first renders.
configure({ asyncUtilTimeout: 5000 });

// Every command call of every test is held against the command contract (the argument keys and
// types the launcher's handlers read, generated from their sources): a call a handler would
// refuse is refused as the launcher refuses it, and fails the test that made it even when the
// page only logs the error.
const refusedCalls: string[] = [];
setCallCheck((cmd, args) => {
  const refused = contractViolation(contract as CommandContract, cmd, args);
  if (refused) refusedCalls.push(refused);
  return refused;
});

afterEach(() => {
  const refused = refusedCalls.splice(0);
  expect(refused, 'page calls that the launcher would refuse').toEqual([]);
  // The toast library keeps its toasts in one store for the whole file and hands every one still
  // open to the next test's toaster, where it closes on its own clock: an earlier test's
  // "remove-v2" closing just as a later test shows its own "remove-v2" took the new one with it.
  // Each test starts with no toast.
  toast.dismiss();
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
