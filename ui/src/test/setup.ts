import '@testing-library/jest-dom/vitest';
import { afterEach } from 'vitest';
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
