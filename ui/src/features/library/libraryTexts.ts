// English of the music library's texts that the listed groups leave open: media pane, computer browser,
// media picker, waveform view, file-availability dialog and the library's stores.
import type { DictionaryEntry } from '../../i18n/listedTexts';

export const LIBRARY_TEXTS: readonly DictionaryEntry[] = [
  // Media pane
  ['Меню медиатеки', 'Media library menu'],
  ['Все добавленные и сохранённые локальные файлы', 'All added and saved local files'],
  ['Файлы на сервере вашей станции', "Files on your station's server"],
  ['Облачная библиотека · в разработке', 'Cloud library · in development'],
  [
    'Пока используйте файлы с компьютера и музыкальную базу Zodudu. Подключение станции для LIVE работает отдельно.',
    'For now, use files from your computer and the Zodudu music library. The station connection for LIVE works separately.',
  ],
  ['Настройки станции', 'Station settings'],
  ['Поиск по медиатеке', 'Search the media library'],
  ['Очистить поиск', 'Clear search'],
  ['Сортировка', 'Sort order'],
  [
    'Добавьте файлы или подключите музыкальные папки в управлении базой.',
    'Add files or connect music folders in library management.',
  ],
  ['Управление музыкальной базой', 'Manage music library'],
  ['Перетащите в плейлист или дважды щёлкните', 'Drag to the playlist or double-click'],
  ['Предпрослушать — не в LIVE', 'Preview — not on LIVE'],
  ['Выбрать музыкальную папку', 'Choose music folder'],
  ['Добавить аудиофайлы в Velvicast Zodudu', 'Add audio files to Velvicast Zodudu'],
  [' элементов', ' items'],
  ['Читаем аудиосигнал…', 'Reading audio…'],
  ['Добавьте аудиофайл', 'Add an audio file'],
  [
    'Файл исключён из базы. Снимите исключение в управлении музыкальной базой.',
    'The file is excluded from the library. Remove the exclusion in library management.',
  ],
  [
    'Выбранный файл исключён из базы. Сначала разрешите его в управлении музыкальной базой.',
    'The chosen file is excluded from the library. Allow it in library management first.',
  ],
  ['Не удалось перепривязать файл: {0}', 'Could not relink the file: {0}'],

  // File availability dialog
  ['Целостность медиатеки', 'Media library integrity'],
  [
    'Проверка сохранённых путей без потери плейлиста и переходов',
    'Checks saved paths without losing the playlist or transitions',
  ],
  [
    'Файл мог быть перемещён, переименован или находиться на отключённом диске.',
    'The file may have been moved, renamed or be on a disconnected drive.',
  ],
  ['Все локальные файлы доступны', 'All local files are available'],
  [
    'При перепривязке сохраняются позиция в плейлисте, параметры перехода, назначение быстрой кнопки и пользовательский тип материала.',
    'Relinking keeps the playlist position, transition settings, cart assignment and your content type.',
  ],

  // Computer browser
  ['Свернуть', 'Collapse'],
  ['Показаны первые 20 000 элементов', 'Showing the first 20,000 items'],
  ['Поиск в этой папке', 'Search this folder'],
  ['Нет папок или поддерживаемых аудиофайлов.', 'No folders or supported audio files.'],
  ['Добавить в плейлист', 'Add to playlist'],
  [
    'Управление папками базы — сканирование настраивается отдельно',
    'Manage library folders — scanning is set up separately',
  ],
  ['Диски и папки доступны в Windows-версии студии.', 'Drives and folders are available in the Windows application.'],

  // Media picker
  ['Убрать назначение файла', 'Remove file assignment'],
  ['Найдено {found} из {total} · прокрутите список', 'Found {found} of {total} · scroll the list'],
  ['Остановить предпрослушивание', 'Stop preview'],
  ['Стоп прослушивания', 'Stop preview'],
  [
    'Нажмите строку, чтобы назначить файл. Наушники или правая кнопка — прослушать без выхода в эфир.',
    'Click a row to assign the file. Headphones or right-click to preview without going on air.',
  ],
  ['Предпрослушать — не в эфир', 'Preview — not on air'],
  ['Повторить анализ выбранного файла', 'Analyse the selected file again'],
  [
    'Заново измерить громкость, темп и границы тишины выбранного файла',
    'Measure the loudness, tempo and silences of the selected file again',
  ],
  [
    'Не удалось выполнить предпрослушивание. Проверьте файл и устройство прослушивания.',
    'Could not preview. Check the file and the preview device.',
  ],

  // Analysis and provenance texts
  ['Готово · BPM не определён', 'Ready · BPM not detected'],
  ['Есть ошибки анализа', 'Analysis errors present'],
  [
    'BPM появится после анализа, если темп удастся определить',
    'BPM appears after analysis if the tempo can be detected',
  ],
  ['Темп не определён; это не ошибка воспроизведения', 'Tempo not detected; this is not a playback error'],
  ['Источник BPM не сохранён; повторите анализ для уточнения', 'BPM source not saved; analyse again to refine it'],
  ['Поправка пользователя; автоанализ её не заменяет', 'User correction; automatic analysis does not replace it'],
  [
    'BPM из тегов исходного файла; значение не проверено на слух',
    "BPM from the source file's tags; not checked by ear",
  ],
  [
    'Приблизительная оценка BPM; возможен двойной или половинный темп',
    'Approximate BPM estimate; may be double or half tempo',
  ],
  [
    'Тональность не определена; для речи и сложных записей результата может не быть',
    'Musical key not detected; speech and complex recordings may give no result',
  ],
  ['Тональность из тегов исходного файла', "Musical key from the source file's tags"],
  [
    'Источник тональности не сохранён; повторите анализ для уточнения',
    'Musical key source not saved; analyse again to refine it',
  ],
  [
    'Не удалось определить длительность файла. Проверьте файл и повторите анализ.',
    'Could not determine the file duration. Check the file and analyse again.',
  ],
  [
    'Полный анализ доступен в установленной версии студии.',
    'Full analysis is available in the installed Zodudu application.',
  ],
  ['Музыкальная папка не выбрана', 'No music folder chosen'],

  // Catalog store and folders
  ['Хранилище каталога недоступно', 'Library storage is unavailable'],
  ['Не удалось открыть каталог', 'Could not open the library'],
  ['Закройте второе окно студии для обновления каталога', 'Close the second Zodudu window to update the library'],
  [
    'Сохранённая база имеет неизвестный или повреждённый формат. Автоматическая перезапись отключена.',
    'The saved library has an unknown or damaged format. Automatic overwriting is disabled.',
  ],
  ['Не удалось прочитать каталог', 'Could not read the library'],
  ['Не удалось сохранить каталог', 'Could not save the library'],
  ['Сохранение каталога прервано', 'Saving the library was interrupted'],
  [
    'Эта папка исключена из базы. Сначала восстановите её в списке исключений.',
    'This folder is excluded from the library. Restore it in the exclusion list first.',
  ],
  [
    'Не удалось сохранить список папок. Освободите место на диске.',
    'Could not save the folder list. Free up disk space.',
  ],
  [
    'Не удалось сохранить исключения. Записи не удалены. Освободите место на диске.',
    'Could not save the exclusions. No entries were removed. Free up disk space.',
  ],
  ['Не удалось сохранить подсказки тегов.', 'Could not save the tag suggestions.'],
  ['Добавить папку в музыкальную базу', 'Add folder to the music library'],

  // Waveform
  ['Форма реального аудиосигнала', 'Actual audio waveform'],
];
