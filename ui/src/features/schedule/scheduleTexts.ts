// English of the schedule runner's texts: what a run shows in its toast and keeps in the log.
import type { DictionaryEntry } from '../../i18n/listedTexts';

export const SCHEDULE_TEXTS: readonly DictionaryEntry[] = [
  [
    'Напоминание о LIVE. Подключение не включается автоматически.',
    'LIVE reminder. The connection is not switched on automatically.',
  ],
  [
    'Добавлено {0} строк из «{1}» — без запуска и остановки музыки.',
    'Added {0} entries from “{1}” without starting or stopping the music.',
  ],
  [
    'Эфирный плейлист остановлен. Соединение LIVE не менялось.',
    'On-air playlist stopped. The LIVE connection is unchanged.',
  ],
  [
    'Джингл {0} уже играет; повторный запуск пропущен.',
    'Jingle {0} is already playing; the repeated start was skipped.',
  ],
  [
    'Назначенный пад или его аудиофайл недоступен. Другой пад не запускался.',
    'The assigned pad or its audio file is unavailable. No other pad was started.',
  ],
  [
    'Выбранная стартовая строка удалена. Задание не запускалось.',
    'The chosen start entry was removed. The task did not run.',
  ],
  ['Эфирный плейлист пуст.', 'The on-air playlist is empty.'],
  [
    'Запуск звука по расписанию доступен в установленной программе.',
    'Scheduled playback is available in the installed program.',
  ],
  ['Файлы расписания доступны в установленной программе.', 'Schedule files are available in the installed program.'],
  [
    'Файл не является подготовленным плейлистом Velvicast (.vlvcdraft) или повреждён.',
    'The file is not a prepared Velvicast playlist (.vlvcdraft) or is damaged.',
  ],
  ['Выбранный плейлист пуст.', 'The chosen playlist is empty.'],
  [
    'В плейлисте есть треки без доступного локального пути.',
    'The playlist has tracks without an available local path.',
  ],
  [
    'Не найдены файлы плейлиста: {0}. Эфирный список не изменён.',
    'Playlist files not found: {0}. The on-air list is unchanged.',
  ],
  [
    'Не найдены файлы плейлиста: {0} и ещё {1}. Эфирный список не изменён.',
    'Playlist files not found: {0} and {1} more. The on-air list is unchanged.',
  ],
];
