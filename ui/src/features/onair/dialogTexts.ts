// English of the playlist row dialogs (track editor, command dialog, overlay timing) and the row menu.
import type { DictionaryEntry } from '../../i18n/listedTexts';

export const DIALOG_TEXTS: readonly DictionaryEntry[] = [
  ['Взять точки из анализа', 'Take points from the analysis'],
  ['Сохранить параметры', 'Save settings'],
  ['Рабочий фрагмент ', 'Playback region '],
  ['Исходный файл ', 'Source file '],
  [' · тишина в начале ', ' · leading silence '],
  [' · в конце ', ' · trailing '],
  ['Fade In', 'Fade In'],
  ['Fade Out', 'Fade Out'],
  ['Наложение со следующим треком', 'Overlap with the next track'],
  [
    'Cue In и Cue Out реально ограничивают воспроизводимый фрагмент в Windows-аудиодвижке. Переход рассчитывается уже по сокращённой длительности.',
    'Cue In and Cue Out really limit the played region in the audio engine. The transition is calculated from the shortened duration.',
  ],
  ['Параметры команды «{0}»', 'Command settings «{0}»'],
  ['Вставка привязана к времени внутри выбранного трека', 'The insert is tied to a moment inside the chosen track'],
  [
    'Команда будет исполнена в своей позиции эфирного плейлиста',
    'The command runs at its own position in the on-air playlist',
  ],
  ['Длительность паузы, сек.', 'Pause length, s'],
  ['Плавное затухание, сек.', 'Fade-out, s'],
  ['Максимальное время, сек.', 'Maximum time, s'],
  ['На время служебной вставки', 'While the insert plays'],
  ['Мягкая — после текущей строки', 'Soft — after the current item'],
  ['Точная — в указанное время', 'Hard — at the given time'],
  [
    'Музыкальная дека остановится на заданное время, затем программа автоматически перейдёт к следующей строке.',
    'The music deck stops for the given time, then the programme moves on to the next item by itself.',
  ],
  [
    'Плейлист плавно остановится и не продолжится сам — управление останется у ведущего.',
    'The playlist fades out and does not go on by itself — the presenter keeps control.',
  ],
  [
    'Файл будет повторяться без пауз до максимального времени, затем запустится следующая строка.',
    'The file repeats without gaps up to the maximum time, then the next item starts.',
  ],
  [
    'Файл прозвучит параллельно музыкальной деке, а музыка временно станет тише.',
    'The file plays alongside the music deck, and the music is lowered meanwhile.',
  ],
  [
    'Когда очередь дойдёт до этой строки, воспроизведение будет ждать указанного времени. Для запуска по часам независимо от очереди используйте расписание.',
    'When the queue reaches this item, playback waits for the given time. To start by the clock regardless of the queue, use the schedule.',
  ],
  [
    'Мягкая отметка разрешает закончить текущий элемент перед продолжением.',
    'A soft marker lets the current item finish before going on.',
  ],
  ['Когда включить вставку', 'When to start the insert'],
  ['В своей строке, перед следующим треком', 'In its own row, before the next track'],
  ['Привязанный трек удалён — выберите другой', 'The anchor track was removed — choose another'],
  [
    'Сначала запускается вставка, затем сразу следующая строка. Чтобы вставка звучала в определённом месте песни, выберите песню выше.',
    'The insert starts first, then the next item at once. To play the insert at a certain moment of a song, choose the song above.',
  ],
  [
    'Вставка запускается поверх выбранной песни. Отсчёт идёт от её Cue In; строка команды второй раз не исполняется.',
    'The insert starts over the chosen song. Time counts from its Cue In; the command row does not run a second time.',
  ],
  ['Через сколько секунд от начала песни', 'Seconds after the start of the song'],
  [
    'Момент вставки находится за концом песни. Уменьшите время.',
    'The insert moment is past the end of the song. Reduce the time.',
  ],
  [
    'Пауза останавливает отсчёт. Пропущенные при перемотке вставки не запускаются; для повтора начните песню заново.',
    'Pause stops the count. Inserts skipped by seeking do not start; to repeat, start the song again.',
  ],
  ['Переход · 2 трека…', 'Transition · 2 tracks…'],
  ['Переход · 3 трека…', 'Transition · 3 tracks…'],
  ['Два соседних трека; можно редактировать во время LIVE', 'Two adjacent tracks; can be edited during LIVE'],
  [
    'Нужны две соседние аудиостроки. Пауза, остановка и команды разделяют переход.',
    'Two adjacent audio rows are needed. A pause, stop or command splits the transition.',
  ],
  ['Два стыка: музыка — вставка — музыка', 'Two junctions: music — insert — music'],
  [
    'Нужны три соседние аудиостроки без пауз и команд между ними.',
    'Three adjacent audio rows without pauses or commands between them are needed.',
  ],
  [
    'Для перехода нужны соседние песни, без пауз и команд между ними.',
    'A transition needs adjacent songs, without pauses or commands between them.',
  ],
  ['Вход и выход на диаграмме…', 'Cue in and out on the waveform…'],
  ['Отчёт эфирной студии', 'On-air studio report'],
  ['Фактически запущенные треки, подложки и быстрые джинглы', 'Tracks, beds and quick jingles that really went on air'],
  ['Музыкальных треков', 'Music tracks'],
  ['Джинглов и вставок', 'Jingles and inserts'],
  ['Суммарный материал', 'Total material'],
  ['История появится после запуска первого реального файла', 'The history appears once the first real file has played'],
  ['Локальный путь не указан', 'No local path'],
  [
    'Журнал хранит до 2000 последних запусков. CSV открывается в Excel и подходит для отчётов станции и проверки расписания.',
    'The log keeps up to 2000 latest starts. The CSV opens in Excel and suits station reports and schedule checks.',
  ],
  ['Очистить весь журнал фактического эфира?', 'Clear the whole log of what went on air?'],
  ['Экспорт отчёта доступен в Windows EXE.', 'Exporting the report is available in the Windows EXE.'],
  ['Журнал эфира пока пуст.', 'The playout log is empty so far.'],
  ['Добавить в эфирный плейлист', 'Add to the on-air playlist'],
  ['Добавить в медиатеку', 'Add to the library'],
];
