// English of the start-up shell's own texts that the listed groups leave open: boot error screen,
// update, route-probe, welcome and about dialogs, header chrome.
import type { DictionaryEntry } from './listedTexts';

export const SHELL_TEXTS: readonly DictionaryEntry[] = [
  ['Не удалось безопасно открыть студию', 'Could not safely open Zodudu'],
  [
    'Данные не сбрасывались. Повторите запуск; при повторной ошибке сохраните это сообщение для поддержки.',
    'Your data was not reset. Try restarting; if the error persists, save this message for support.',
  ],
  ['Повторить запуск', 'Restart'],
];
