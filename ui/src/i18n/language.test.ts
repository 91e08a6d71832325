// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { detectLanguage, translate } from './language';

describe('language detection', () => {
  it.each([
    ['stored en wins', 'en', ['ru-RU'], 'en'],
    ['stored ru wins', 'ru', ['en-US'], 'ru'],
    ['stored EN is ignored', 'EN', ['ru-RU'], 'ru'],
    ['stored de is ignored', 'de', ['en-US'], 'en'],
    ['first usable entry ru-RU', null, ['ru-RU', 'en-US'], 'ru'],
    ['first usable entry en-US', null, ['en-US', 'ru-RU'], 'en'],
    ['upper-case RU', null, ['RU'], 'ru'],
    ['underscore ru_RU', null, ['ru_RU'], 'ru'],
    ['rus is not Russian', null, ['rus'], 'en'],
    ['blank first entry skipped', null, ['  ', 'ru'], 'ru'],
    ['non-text entry skipped', null, [undefined, 'ru'], 'ru'],
    ['entry trimmed', null, [' ru-RU '], 'ru'],
    ['no entries', null, [], 'en'],
    ['be-BY is English', null, ['be-BY', 'ru'], 'en'],
  ] as const)('%s', (_name, stored, list, expected) => {
    expect(detectLanguage(stored, list)).toBe(expected);
  });
});

describe('translation', () => {
  it.each([
    ['ru returns the text', 'ru', 'Готово', undefined, 'Готово'],
    ['exact key', 'en', 'Готово', undefined, 'Done'],
    ['edge blanks kept around a trimmed key', 'en', '  Готово ', undefined, '  Done '],
    ['trailing blank not a key', 'en', 'Готово ', undefined, 'Done '],
    ['unknown text unchanged', 'en', 'Аудиодвижок недоступен', undefined, 'Аудиодвижок недоступен'],
    ['blank text unchanged', 'en', '   ', undefined, '   '],
    ['placeholder kept without values', 'en', '{0} с', undefined, '{0} s'],
    ['placeholder filled with 0', 'en', '{0} с', { 0: 0 }, '0 s'],
    ['placeholder filled with empty text', 'en', '{0} с', { 0: '' }, ' s'],
    ['placeholder without its value stays', 'en', '{0} с', { 1: 5 }, '{0} s'],
    ['null value leaves the placeholder', 'en', '{0} с', { 0: null }, '{0} s'],
    ['filled in Russian too', 'ru', 'Слушатели: {0}', { 0: 12 }, 'Слушатели: 12'],
    ['filled after the look-up', 'en', 'Слушатели: {0}', { 0: 12 }, 'Listeners: 12'],
    ['leading-blank key found exactly', 'en', ' · {0} кбит/с', { 0: 128 }, ' · 128 kbps'],
    ['braces around a-b are no placeholder', 'ru', '{a-b} {0}', { 0: 1, 'a-b': 2 }, '{a-b} 1'],
    ['inserted text not searched again', 'ru', '{0} и {1}', { 0: '{1}', 1: 'x' }, '{1} и x'],
    ['native text with an entry', 'en', 'Окно микшера закрыто.', undefined, 'The mixer window is closed.'],
    ['repeated key', 'en', 'Закрыть', undefined, 'Close'],
  ] as const)('%s', (_name, lang, text, values, expected) => {
    expect(translate(lang, text, values as Record<string, unknown> | undefined)).toBe(expected);
  });
});

// Each case loads the module anew, since a page initialises its language once.
describe('language state of a page', () => {
  let channels: FakeChannel[] = [];
  class FakeChannel {
    name: string;
    posted: unknown[] = [];
    onmessage: ((event: MessageEvent) => void) | null = null;
    constructor(name: string) {
      this.name = name;
      channels.push(this);
    }
    postMessage(data: unknown) {
      this.posted.push(data);
    }
    close() {}
  }

  beforeEach(() => {
    vi.resetModules();
    channels = [];
    localStorage.clear();
    document.documentElement.setAttribute('lang', 'ru');
    vi.stubGlobal('BroadcastChannel', FakeChannel);
    vi.spyOn(navigator, 'languages', 'get').mockReturnValue(['ru-RU']);
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  it('detects without storing and sets the document language', async () => {
    const language = await import('./language');
    expect(language.initLanguage()).toBe('ru');
    expect(localStorage.getItem('vlvc-ui-language')).toBeNull();
    expect(document.documentElement.lang).toBe('ru');
    expect(language.uiLocale()).toBe('ru-RU');
    expect(channels.map((c) => c.name)).toEqual(['vlvc-ui-language-v1']);
  });

  it('switches: stores, applies, notifies once and broadcasts', async () => {
    const language = await import('./language');
    const calls: string[] = [];
    language.subscribeLanguage(() => calls.push(language.currentLanguage()));
    language.setLanguage('en');
    expect(localStorage.getItem('vlvc-ui-language')).toBe('en');
    expect(document.documentElement.lang).toBe('en');
    expect(language.uiLocale()).toBe('en-GB');
    expect(channels[0].posted).toEqual(['en']);
    language.setLanguage('en');
    expect(calls).toEqual(['en']);
  });

  it('ignores a value that is not a language', async () => {
    const language = await import('./language');
    const calls: number[] = [];
    language.subscribeLanguage(() => calls.push(1));
    language.setLanguage('de');
    language.setLanguage('EN');
    expect(localStorage.getItem('vlvc-ui-language')).toBeNull();
    expect(channels[0].posted).toEqual([]);
    expect(calls).toEqual([]);
  });

  it('follows other windows through storage events and channel messages', async () => {
    const language = await import('./language');
    language.initLanguage();
    window.dispatchEvent(new StorageEvent('storage', { key: 'vlvc-ui-language', newValue: 'en' }));
    expect(language.currentLanguage()).toBe('en');
    window.dispatchEvent(new StorageEvent('storage', { key: 'vlvc-ui-language', newValue: null }));
    window.dispatchEvent(new StorageEvent('storage', { key: 'other', newValue: 'ru' }));
    expect(language.currentLanguage()).toBe('en');
    channels[0].onmessage?.({ data: 'ru' } as MessageEvent);
    expect(language.currentLanguage()).toBe('ru');
    channels[0].onmessage?.({ data: 'RU' } as MessageEvent);
    expect(language.currentLanguage()).toBe('ru');
  });

  it('keeps working when storage and channel fail', async () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('denied');
    });
    vi.stubGlobal(
      'BroadcastChannel',
      class {
        constructor() {
          throw new Error('no channel');
        }
      },
    );
    const language = await import('./language');
    expect(language.initLanguage()).toBe('ru');
    language.setLanguage('en');
    expect(language.currentLanguage()).toBe('en');
  });
});
