import '@testing-library/jest-dom/vitest';
import { afterEach } from 'vitest';
import '../i18n';
import { cleanup } from '@testing-library/react';
import { setBridgeImplementation } from '../shared/bridge';

afterEach(() => {
  cleanup();
  setBridgeImplementation(null);
  localStorage.clear();
  sessionStorage.clear();
});
