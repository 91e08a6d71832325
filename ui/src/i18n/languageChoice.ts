// The interface language a page starts with: the stored choice, else the browser's first language
// (Russian for a Russian tag, English otherwise). Without the dictionary, so that the page's entry can
// use it before the rest of the interface has loaded.
// Contract: UiLanguage, LANGUAGE_STORAGE_KEY, isUiLanguage, detectLanguage, startLanguage.
export type UiLanguage = 'ru' | 'en';

export const LANGUAGE_STORAGE_KEY = 'vlvc-ui-language';

export function isUiLanguage(value: unknown): value is UiLanguage {
  return value === 'ru' || value === 'en';
}

const RUSSIAN_TAG = /^ru(?:-|_|$)/i;

export function detectLanguage(stored: string | null | undefined, browserLanguages: readonly unknown[]): UiLanguage {
  if (isUiLanguage(stored)) return stored;
  const first = browserLanguages.find((entry) => typeof entry === 'string' && entry.trim() !== '');
  if (typeof first !== 'string') return 'en';
  return RUSSIAN_TAG.test(first.trim()) ? 'ru' : 'en';
}

function readStoredChoice(): string | null {
  try {
    return window.localStorage.getItem(LANGUAGE_STORAGE_KEY);
  } catch {
    return null;
  }
}

function browserLanguageList(): unknown[] {
  if (typeof navigator === 'undefined') return [];
  const list: unknown[] = [];
  if (Array.isArray(navigator.languages)) list.push(...navigator.languages);
  list.push(navigator.language);
  return list;
}

// The language of a page in a window.
export function startLanguage(): UiLanguage {
  return detectLanguage(readStoredChoice(), browserLanguageList());
}
