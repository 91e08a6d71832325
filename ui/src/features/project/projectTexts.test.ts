// Texts that the project, backup and generator models hand to the translator are dictionary keys.
import { describe, expect, it } from 'vitest';
import { ENGLISH_TEXTS } from '../../i18n/englishTexts';
import * as generator from '../playlist/generator';
import { PROJECT_STORE_TEXTS } from './projectPersistence';
import { STUDIO_BACKUP_TEXTS } from './studioBackup';
import { PROJECT_UI_TEXTS } from './useStudioProject';

describe('project texts', () => {
  it('are dictionary keys', () => {
    const texts = [
      ...STUDIO_BACKUP_TEXTS,
      ...PROJECT_STORE_TEXTS,
      ...Object.values(PROJECT_UI_TEXTS),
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

describe('playlist editor texts', () => {
  it('are dictionary keys', async () => {
    const { WINDOW_TEXTS } = await import('../playlist/windowController');
    const { CLIENT_TEXTS } = await import('../playlist/windowClient');
    const { PLAYLIST_NOTICES } = await import('../playlist/usePlaylistEditor');
    const workspace = await import('../playlist/workspaceController');
    const protocol = await import('../playlist/protocol');
    const texts = [
      ...Object.values(WINDOW_TEXTS),
      ...Object.values(CLIENT_TEXTS).filter((t) => t !== 'Editor closed'),
      ...Object.values(PLAYLIST_NOTICES),
      workspace.NOT_A_DRAFT,
      workspace.DRAFT_NOT_STORED,
      protocol.SNAPSHOT_MEDIA_ERROR,
      protocol.SNAPSHOT_ENTRIES_ERROR,
    ];
    expect(texts.filter((t) => !ENGLISH_TEXTS.has(t))).toEqual([]);
  });
});
