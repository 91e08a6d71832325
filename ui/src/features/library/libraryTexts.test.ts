// Texts that reach the translator through the library's tables and models are dictionary keys too.
import { describe, expect, it } from 'vitest';
import { ENGLISH_TEXTS } from '../../i18n/englishTexts';
import { DURATION_FAILURE } from './analysis';
import { CATALOG_STORE_TEXTS } from './catalog';
import { CATALOG_MANAGER_TEXTS } from './catalogManager';
import type { MediaItem } from './mediaItem';
import { KIND_FILTERS, NO_MEDIA_FOLDER, SORT_ORDERS, qualityText, statusLine } from './mediaPaneModel';
import { analysisStatusText, bpmSourceText, KEY_SCORE_TEXT, keySourceText } from './metadata';

const item = (over: Partial<MediaItem>): MediaItem => ({
  id: 'i',
  path: 'p',
  title: 't',
  artist: 'a',
  durationMs: 1,
  codec: 'MP3',
  kind: 'music',
  ...over,
});
const idle = { paused: false, activeKeys: [], queued: 0, completed: 0, failed: 0, failures: {} };

describe('library texts', () => {
  it('are dictionary keys wherever a model hands them over', () => {
    const variants: Partial<MediaItem>[] = [
      {},
      { analysisState: 'ready' },
      { analysisState: 'ready', bpm: 1 },
      { analysisState: 'error' },
      { availability: 'missing' },
      { bpm: 1, bpmSource: 'manual' },
      { bpm: 1, bpmSource: 'tag' },
      { bpm: 1, bpmSource: 'analysis' },
      { bpm: 1 },
      { musicalKey: 'A' },
      { musicalKey: 'A', keyEstimated: true },
      { musicalKey: 'A', keyEstimated: false },
    ];
    const fromItems = variants.flatMap((v) => {
      const m = item(v);
      return [
        analysisStatusText(m, false),
        analysisStatusText(m, true),
        bpmSourceText(m),
        keySourceText(m).text,
        qualityText(m, false),
        qualityText(m, true),
      ].map((x) => (typeof x === 'string' ? x : x.translate ? x.text : 'Готово'));
    });
    const lines = [
      statusLine([item({ analysisState: 'ready' })], idle, 0),
      statusLine([item({ analysisState: 'ready' })], idle, 3),
      statusLine([item({})], { ...idle, paused: true }, 0),
      statusLine([item({})], { ...idle, activeKeys: ['a'], queued: 2 }, 0),
      statusLine([item({ analysisState: 'error' })], idle, 0),
    ].flatMap((l) => [l.head.text, l.tail.text]);
    const texts = [
      ...fromItems,
      ...lines,
      ...KIND_FILTERS.map(([, label]) => label),
      ...SORT_ORDERS.map(([, label]) => label),
      ...CATALOG_STORE_TEXTS,
      ...CATALOG_MANAGER_TEXTS,
      KEY_SCORE_TEXT,
      DURATION_FAILURE,
      NO_MEDIA_FOLDER,
      'Проверка медиатеки: {0}',
      'Полный анализ доступен в установленной версии студии.',
    ];
    expect([...new Set(texts)].filter((t) => !ENGLISH_TEXTS.has(t))).toEqual([]);
  });
});
