// First-start decision of the welcome dialog: shown once to a new user; users of earlier versions are
// recognised by the data they already have and marked as done silently.
// Contract: ONBOARDING_KEY, OnboardingState, readOnboardingState, completeOnboarding.

export const ONBOARDING_KEY = 'vlvc-onboarding-v1';

export interface OnboardingState {
  show: boolean;
  migrate: boolean;
}

const PROJECT_KEYS = ['velvicast-studio-project-v1', 'velvicast-studio-autosave-v1', 'velvicast-studio-session-v1'];

function hasStationLoginInPreferences(text: string | null): boolean {
  if (text === null) return false;
  try {
    const parsed: unknown = JSON.parse(text);
    if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return false;
    const login = (parsed as { stationLogin?: unknown }).stationLogin;
    return typeof login === 'string' && login.trim() !== '';
  } catch {
    return false;
  }
}

export function readOnboardingState(storage: Pick<Storage, 'getItem'>): OnboardingState {
  try {
    if (storage.getItem(ONBOARDING_KEY) === 'complete') return { show: false, migrate: false };
    const login = storage.getItem('velvicast-studio-station-login-v1');
    const earlierUse =
      (login !== null && login.trim() !== '') ||
      hasStationLoginInPreferences(storage.getItem('velvicast-studio-broadcast-preferences-v1')) ||
      PROJECT_KEYS.some((key) => {
        const value = storage.getItem(key);
        return typeof value === 'string' && value !== '';
      });
    if (earlierUse) return { show: false, migrate: true };
    const roots: unknown = JSON.parse(storage.getItem('vlvc-catalog-roots-v1') ?? '[]');
    if (Array.isArray(roots) && roots.length > 0) return { show: false, migrate: true };
    return { show: true, migrate: false };
  } catch {
    return { show: false, migrate: false };
  }
}

export function completeOnboarding(storage: Pick<Storage, 'setItem'>): boolean {
  try {
    storage.setItem(ONBOARDING_KEY, 'complete');
    return true;
  } catch {
    return false;
  }
}
