// Interface language: one setting shared by every window through local storage and a broadcast
// channel; every shown text passes through `t`, which maps the Russian text to the English dictionary.
//
// Contract: UiLanguage, initLanguage, currentLanguage, setLanguage, subscribeLanguage, t, translate,
// detectLanguage, uiLocale, useUiLanguage, LANGUAGE_STORAGE_KEY, LANGUAGE_CHANNEL.
import { useSyncExternalStore } from 'react';
import { ENGLISH_TEXTS } from './englishTexts';
import { LANGUAGE_STORAGE_KEY, detectLanguage, isUiLanguage, startLanguage, type UiLanguage } from './languageChoice';

export type TextValues = Record<string, unknown>;
export type { UiLanguage };
export { LANGUAGE_STORAGE_KEY, detectLanguage, isUiLanguage };

export const LANGUAGE_CHANNEL = 'vlvc-ui-language-v1';

// Before initialisation (and for ever in a worker) the language is English.
let language: UiLanguage = 'en';
let initialised = false;
let channel: BroadcastChannel | null = null;
const listeners = new Set<() => void>();

function hasWindow(): boolean {
  return typeof window !== 'undefined' && typeof document !== 'undefined';
}

function applyLanguage(next: UiLanguage): void {
  const changed = next !== language;
  language = next;
  if (hasWindow()) document.documentElement.setAttribute('lang', next);
  if (changed) for (const listener of [...listeners]) listener();
}

export function initLanguage(): UiLanguage {
  if (initialised) return language;
  initialised = true;
  if (!hasWindow()) return language;
  applyLanguage(startLanguage());
  window.addEventListener('storage', (event: StorageEvent) => {
    if (event.key === LANGUAGE_STORAGE_KEY && isUiLanguage(event.newValue)) applyLanguage(event.newValue);
  });
  if (typeof BroadcastChannel !== 'undefined') {
    try {
      channel = new BroadcastChannel(LANGUAGE_CHANNEL);
      channel.onmessage = (event: MessageEvent) => {
        if (isUiLanguage(event.data)) applyLanguage(event.data);
      };
    } catch {
      channel = null;
    }
  }
  return language;
}

export function currentLanguage(): UiLanguage {
  initLanguage();
  return language;
}

export function setLanguage(next: unknown): void {
  if (!isUiLanguage(next)) return;
  initLanguage();
  try {
    window.localStorage.setItem(LANGUAGE_STORAGE_KEY, next);
  } catch {
    // An unwritable storage keeps the switch for the open pages only.
  }
  applyLanguage(next);
  try {
    channel?.postMessage(next);
  } catch {
    // The storage event still reaches the other windows.
  }
}

export function subscribeLanguage(listener: () => void): () => void {
  initLanguage();
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

function fillPlaceholders(text: string, values: TextValues): string {
  return text.replace(PLACEHOLDER, (whole, name: string) => {
    if (!Object.prototype.hasOwnProperty.call(values, name)) return whole;
    const value = values[name];
    if (value === null || value === undefined) return whole;
    return String(value);
  });
}

function lookUpEnglish(text: string): string {
  const exact = ENGLISH_TEXTS.get(text);
  if (exact !== undefined) return exact;
  const trimmed = text.trim();
  if (trimmed === '' || trimmed === text) return text;
  const english = ENGLISH_TEXTS.get(trimmed);
  if (english === undefined) return text;
  const start = text.indexOf(trimmed);
  return text.slice(0, start) + english + text.slice(start + trimmed.length);
}

export function translate(lang: UiLanguage, text: string, values?: TextValues): string {
  const result = lang === 'en' ? lookUpEnglish(text) : text;
  return values ? fillPlaceholders(result, values) : result;
}

export function t(text: string, values?: TextValues): string {
  return translate(currentLanguage(), text, values);
}

export function uiLocale(): string {
  return currentLanguage() === 'en' ? 'en-GB' : 'ru-RU';
}

export function useUiLanguage(): { language: UiLanguage; setLanguage: (next: unknown) => void; t: typeof t } {
  const lang = useSyncExternalStore(subscribeLanguage, currentLanguage, currentLanguage);
  return { language: lang, setLanguage, t };
}
