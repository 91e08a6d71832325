// English of the header chrome and the main menu.
import type { DictionaryEntry } from '../../i18n/listedTexts';

export const HEADER_TEXTS: readonly DictionaryEntry[] = [
  ['Логотип Velvicast', 'Velvicast logo'],
  ['Проверить качество связи…', 'Check connection quality…'],
  ['Проверить обновления…', 'Check for updates…'],
  ['Не удалось открыть форум. Откройте {0} в браузере.', 'Could not open the forum. Open {0} in your browser.'],
  ['Написать на форуме, пожелания, предложения', 'Write on the forum: feedback and suggestions'],
  ['Проверить качество связи', 'Check connection quality'],
  ['Проверка связи с сервером и отчёт для поддержки', 'Test the server connection and create a support report'],
  ['Открепить Zodudu: обычное окно', 'Unpin Zodudu: normal window'],
  ['Закрепить Zodudu поверх других окон', 'Keep Zodudu above other windows'],
  ['Проверка LIVE-сервера…', 'Checking the LIVE server…'],
  ['LIVE-профиль не подтверждён', 'LIVE profile not confirmed'],
  ['профиль не выбран', 'no profile chosen'],
  [
    'Есть несохранённые правки плейлиста, джинглов или настроек проекта.',
    'The playlist, jingles or project settings have unsaved changes.',
  ],
  ['Проект ещё не сохранён', 'The project has not been saved yet'],
  ['Громкость прослушивания: {0}% · открыть микшер', 'Monitor volume: {0}% · open the mixer'],
];
