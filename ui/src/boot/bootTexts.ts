// English of the boot error screen.
import type { DictionaryEntry } from '../i18n/listedTexts';

export const BOOT_TEXTS: readonly DictionaryEntry[] = [
  ['Не удалось безопасно открыть студию', 'Could not safely open Zodudu'],
  [
    'Данные не сбрасывались. Повторите запуск; при повторной ошибке сохраните это сообщение для поддержки.',
    'Your data was not reset. Try restarting; if the error persists, save this message for support.',
  ],
  ['Повторить запуск', 'Restart'],
];
