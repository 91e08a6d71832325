// English of the update dialog.
import type { DictionaryEntry } from '../../i18n/listedTexts';

export const UPDATE_TEXTS: readonly DictionaryEntry[] = [
  [
    'Обновить Zodudu {0}? Программа закроется после загрузки и проверки обновления. База и настройки сохранятся.',
    'Update Zodudu to {0}? The app will close after the update is downloaded and verified. Your library and settings will be kept.',
  ],
  ['Обновления Zodudu', 'Zodudu updates'],
  ['Обновления Velvicast Zodudu', 'Velvicast Zodudu updates'],
  ['Закрыть обновления', 'Close updates'],
  ['Текущая версия: ', 'Current version: '],
  ['Доступна версия ', 'Available version '],
  ['Известные ограничения', 'Known limitations'],
  ['Новых версий нет.', 'You are up to date.'],
  [
    'Программа обновится в своей папке и запустится снова. Настройки и база сохраняются.',
    'The app will update in its own folder and start again. Settings and library are kept.',
  ],
  [
    'Обновление выполняется только с вашего согласия, при остановленных LIVE, записи, музыке, микрофоне и звонках. База и аудиофайлы не удаляются.',
    'Updates are installed only with your consent, while LIVE, recording, music, the microphone and calls are stopped. The library and audio files are not deleted.',
  ],
  [
    'Сейчас студия занята. Остановите эфир и звук перед установкой.',
    'Zodudu is busy. Stop broadcasting and audio before installing.',
  ],
  [' {0}{1} МБ', ' {0}{1} MB'],
  ['Подробности для поддержки', 'Details for support'],
  [
    'Проверка и установка доступны в Windows-приложении.',
    'Checking and installing updates is available in the Windows app.',
  ],
  ['Проверить ещё раз', 'Check again'],
  ['Сохранение базы и настроек…', 'Saving library and settings…'],
  ['Скачивание и проверка…', 'Downloading and checking…'],
  ['Подготовка перезапуска…', 'Preparing to restart…'],
  ['Запуск установщика…', 'Launching installer…'],
];
