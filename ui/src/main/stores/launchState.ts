import { create } from 'zustand';

export type LaunchState = 'idle' | 'launching' | 'running' | 'error';

export interface ProfileLaunch {
  launchState: LaunchState;
  currentStep: string;
  launchProgress: number;
  error: string | null;
  logHistory: unknown[];
  isButtonLaunching: boolean;
  buttonStatusMessage: string | null;
}

export const initialLaunch = (): ProfileLaunch => ({
  launchState: 'idle',
  currentStep: '',
  launchProgress: 0,
  error: null,
  logHistory: [],
  isButtonLaunching: false,
  buttonStatusMessage: null,
});

interface LaunchStore {
  byProfile: Record<string, ProfileLaunch>;
  get(profileId: string): ProfileLaunch;
  startButtonLaunch(profileId: string, message: string): void;
  endButtonLaunch(profileId: string, error?: string | null): void;
  launchError(profileId: string, error: string): void;
  setStatusMessage(profileId: string, message: string | null): void;
  setState(profileId: string, state: LaunchState): void;
  reset(profileId: string): void;
  addLog(profileId: string, entry: unknown): void;
}

export const useLaunchStore = create<LaunchStore>()((set, get) => {
  const patch = (id: string, p: Partial<ProfileLaunch>) =>
    set((s) => ({ byProfile: { ...s.byProfile, [id]: { ...(s.byProfile[id] ?? initialLaunch()), ...p } } }));
  return {
    byProfile: {},
    get: (id) => get().byProfile[id] ?? initialLaunch(),
    startButtonLaunch: (id, message) =>
      patch(id, { isButtonLaunching: true, buttonStatusMessage: message, error: null, launchState: 'launching' }),
    endButtonLaunch: (id, error) =>
      error
        ? patch(id, { isButtonLaunching: false, buttonStatusMessage: error, error, launchState: 'error' })
        : patch(id, { isButtonLaunching: false, buttonStatusMessage: null, launchState: 'idle' }),
    launchError: (id, error) =>
      patch(id, { launchState: 'error', error, buttonStatusMessage: error, isButtonLaunching: false }),
    setStatusMessage: (id, message) => patch(id, { buttonStatusMessage: message }),
    setState: (id, state) => patch(id, state === 'error' ? { launchState: state } : { launchState: state, error: null }),
    reset: (id) => patch(id, { ...initialLaunch(), logHistory: get().get(id).logHistory }),
    addLog: (id, entry) => patch(id, { logHistory: [...get().get(id).logHistory, entry] }),
  };
});

export const useProfileLaunch = (profileId: string | null | undefined) =>
  useLaunchStore((s) => (profileId ? s.byProfile[profileId] : undefined) ?? IDLE);
const IDLE = initialLaunch();
