// Texts that the project, backup and generator models hand to the translator are dictionary keys.
import { describe, expect, it } from 'vitest';
import { ENGLISH_TEXTS } from '../../i18n/englishTexts';
import * as generator from '../playlist/generator';
import { PROJECT_STORE_TEXTS } from './projectPersistence';
import { STUDIO_BACKUP_TEXTS } from './studioBackup';

describe('project texts', () => {
  it('are dictionary keys', () => {
    const texts = [
      ...STUDIO_BACKUP_TEXTS,
      ...PROJECT_STORE_TEXTS,
      generator.SPAN_TEXT,
      generator.NO_DATE_TEXT,
      generator.CATEGORIES_TEXT,
      generator.POSITION_TEXT,
      generator.EXCESS_TEXT,
      generator.LIMIT_TEXT,
      generator.NO_BOUNDS_TEXT,
      generator.NO_MUSIC_TEXT,
      ...Object.values(generator.REASON_TEXTS),
    ];
    expect(texts.filter((t) => !ENGLISH_TEXTS.has(t))).toEqual([]);
  });
});
