// The English dictionary as one table, built once when the module loads and never changed.
// Contract: ENGLISH_TEXTS (Russian text -> English text), DICTIONARY_GROUPS (the groups in merge order).
import { LISTED_GROUPS, type DictionaryEntry } from './listedTexts';
import { BOOT_TEXTS } from '../boot/bootTexts';
import { HEADER_TEXTS } from '../features/header/headerTexts';
import { UPDATE_TEXTS } from '../features/update/updateTexts';
import { ROUTE_DIAGNOSTICS_TEXTS } from '../features/route-diagnostics/routeDiagnosticsTexts';
import { WELCOME_TEXTS } from '../features/welcome/welcomeTexts';
import { STORE_TEXTS } from './storeTexts';
import { LIBRARY_TEXTS } from '../features/library/libraryTexts';
import { PANEL_TEXTS } from '../features/live/panelTexts';
import { PROJECT_TEXTS } from '../features/project/projectTexts';
import { DATABASE_TEXTS } from '../features/database/databaseTexts';
import { PLAYLIST_TEXTS } from '../features/playlist/playlistTexts';
import { MIXER_TEXTS } from '../features/mixer/mixerTexts';
import { ONAIR_TEXTS } from '../features/onair/onairTexts';
import { SHORTCUTS_TEXTS } from '../features/shortcuts/shortcutsTexts';
import { SCHEDULE_TEXTS } from '../features/schedule/scheduleTexts';

export type { DictionaryEntry };

export const DICTIONARY_GROUPS: readonly (readonly DictionaryEntry[])[] = [
  ...LISTED_GROUPS,
  BOOT_TEXTS,
  HEADER_TEXTS,
  UPDATE_TEXTS,
  ROUTE_DIAGNOSTICS_TEXTS,
  WELCOME_TEXTS,
  STORE_TEXTS,
  LIBRARY_TEXTS,
  PROJECT_TEXTS,
  DATABASE_TEXTS,
  PANEL_TEXTS,
  PLAYLIST_TEXTS,
  MIXER_TEXTS,
  ONAIR_TEXTS,
  SHORTCUTS_TEXTS,
  SCHEDULE_TEXTS,
];

export const ENGLISH_TEXTS: ReadonlyMap<string, string> = new Map(DICTIONARY_GROUPS.flat());
