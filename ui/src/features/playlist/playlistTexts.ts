// English of the playlist editor's texts that the listed groups leave open.
import type { DictionaryEntry } from '../../i18n/listedTexts';

export const PLAYLIST_TEXTS: readonly DictionaryEntry[] = [
  [
    'База слева → отдельный плейлист справа. Текущий эфир не меняется.',
    'Library on the left → a separate playlist on the right. The current air is not changed.',
  ],
  ['Выберите сохранённый плейлист…', 'Choose a saved playlist…'],
  ['Выберите сохранённый плейлист.', 'Choose a saved playlist.'],
  ['Выберите трек в медиатеке', 'Choose a track in the media library'],
  ['Выбранный трек в черновик', 'Selected track to the draft'],
  [
    'Дата и время здесь — план. Для автоматического запуска нажмите «Назначить запуск» и сохраните расписание.',
    'The date and time here are a plan. For an automatic start press “Schedule start” and save the schedule.',
  ],
  ['Добавить в подготовку', 'Add to the preparation'],
  ['Закрепить окно поверх остальных', 'Keep the window above the others'],
  ['Исполнитель, название, альбом или тег', 'Artist, title, album or tag'],
  ['Название плейлиста', 'Playlist title'],
  [
    'Ничего не найдено. Измените поиск или добавьте музыку в базу.',
    'Nothing found. Change the search or add music to the library.',
  ],
  ['Открыть выбранный', 'Open selected'],
  ['Очистить', 'Clear'],
  ['Перетащите сюда, чтобы добавить в конец', 'Drop here to add at the end'],
  [
    'Перетащите трек вправо, дважды нажмите на строку или используйте стрелку →.',
    'Drag a track to the right, double-click its row or use the → arrow.',
  ],
  ['Перетащите треки сюда или добавьте выбранный файл', 'Drop tracks here or add the selected file'],
  ['Плейлист Velvicast', 'Velvicast playlist'],
  ['Сохранённые плейлисты', 'Saved playlists'],
  ['Удалить', 'Remove'],
  [
    'Экспортировать локальные треки в M3U8 (без переходов и команд)',
    'Export the local tracks as M3U8 (without transitions and commands)',
  ],
  [
    'Дождитесь подтверждения изменений, затем закройте редактор.',
    'Wait until the changes are confirmed, then close the editor.',
  ],
  ['Применение изменений…', 'Applying changes…'],
  [
    'Главное окно не подтвердило действие. Проверьте студию.',
    'The main window did not confirm the action. Check the studio.',
  ],
  [
    'Укажите дату и время полностью. Прежнее значение сохранено.',
    'Enter the full date and time. The previous value is kept.',
  ],
  [
    'Отдельное окно плейлистов не ответило. Черновик сохранён в студии.',
    'The separate playlist window did not answer. The draft is kept in the studio.',
  ],
  ['Невозможно добавить выбранные файлы в плейлист.', 'The selected files cannot be added to the playlist.'],
  ['Строка плейлиста уже удалена.', 'The playlist row has already been removed.'],
  ['Трек уже удалён из базы.', 'The track has already been removed from the library.'],
  [
    'В базе больше 100 000 файлов. Отдельное окно временно недоступно.',
    'The library holds more than 100,000 files. The separate window is unavailable for now.',
  ],
  ['Слишком большой плейлист для отдельного окна.', 'The playlist is too large for the separate window.'],
  [
    'Копия добавлена в конец эфирного плейлиста. Воспроизведение не запускалось.',
    'A copy was added to the end of the on-air playlist. Playback was not started.',
  ],
  [
    'Файл сохранён, но список недавних плейлистов не обновлён. Откройте файл через «Открыть».',
    'The file is saved, but the recent playlists were not updated. Open the file with “Open”.',
  ],
  ['Подготовленный плейлист сохранён в файл.', 'The prepared playlist is saved to a file.'],
  [
    'M3U8 сохранён: только локальные треки, без команд и переходов.',
    'M3U8 saved: local tracks only, without commands and transitions.',
  ],
  ['Плейлист открыт отдельно от эфира.', 'The playlist is open separately from the air.'],
  [
    'Это не файл подготовленного плейлиста Velvicast или его содержимое повреждено.',
    'This is not a Velvicast prepared playlist file, or its content is damaged.',
  ],
  [
    'Черновик не сохранён автоматически. Сохраните его в файл и освободите место на диске.',
    'The draft was not saved automatically. Save it to a file and free some disk space.',
  ],
  [
    'Создать новый черновик? Сначала сохраните нужный плейлист в файл. Эфир не изменится.',
    'Create a new draft? Save the playlist you need to a file first. The air will not change.',
  ],
  [
    'Открыть другой плейлист вместо текущего черновика? Эфир не изменится. Сначала сохраните нужные правки.',
    'Open another playlist instead of the current draft? The air will not change. Save the edits you need first.',
  ],
  [
    'Заменить подготовленный плейлист содержимым файла? Эфирный плейлист не изменится.',
    'Replace the prepared playlist with the content of the file? The on-air playlist will not change.',
  ],
  [
    'Очистить только подготовленный плейлист? Эфир останется без изменений.',
    'Clear only the prepared playlist? The air stays unchanged.',
  ],
  [' Пропустить неподдерживаемые строки и недоступные файлы', ' Skip unsupported lines and unavailable files'],
  [' команд остановки. Кодировка: ', ' stop commands. Encoding: '],
  [' треков, ', ' tracks, '],
  ['RadioBOSS / M3U8 / M3U (не .state)', 'RadioBOSS / M3U8 / M3U (not .state)'],
  [
    'База RadioBOSS, расписание, статистика, нормализация и индивидуальные переходы не содержатся в обычном M3U8. Аудиофайлы будут проанализированы Zodudu.',
    'The RadioBOSS database, schedule, statistics, normalisation and individual transitions are not part of a plain M3U8. Zodudu will analyse the audio files.',
  ],
  ['Готово к добавлению: ', 'Ready to add: '],
  ['Добавить в конец плейлиста', 'Add to the end of the playlist'],
  ['Добавление…', 'Adding…'],
  ['Замечания: ', 'Issues: '],
  ['Импорт RadioBOSS / M3U', 'RadioBOSS / M3U import'],
  ['Импортировать RadioBOSS / M3U', 'Import RadioBOSS / M3U'],
  ['Показаны первые 300 замечаний.', 'The first 300 issues are shown.'],
  [
    'Порядок и повторы сохраняются. Записи будут добавлены в конец эфирного плейлиста; текущее воспроизведение не переключится. Применяются параметры переходов Zodudu, не RadioBOSS.',
    'Order and repeats are kept. The entries are added to the end of the on-air playlist; the current playback does not switch. Zodudu transition settings apply, not those of RadioBOSS.',
  ],
  [
    'Рядом найден .state — служебное состояние RadioBOSS. Отметки «уже сыграно» и состояние проигрывания не переносятся.',
    'A .state file was found next to it — RadioBOSS internal state. “Already played” marks and the playback state are not carried over.',
  ],
  ['Строка ', 'Line '],
  ['Импорт M3U доступен в Windows EXE.', 'M3U import is available in the Windows EXE.'],
  [
    'Файл исключён из базы Zodudu. Сначала верните его через управление базой.',
    'The file is excluded from the Zodudu library. Bring it back through library management first.',
  ],
  [
    'Строка {0}: файл исключён из базы или недоступен. Повторите импорт.',
    'Line {0}: the file is excluded from the library or unavailable. Repeat the import.',
  ],
  ['Дождитесь завершения обслуживания.', 'Wait until the maintenance is finished.'],
  ['В подготовку, не в эфир', 'To the preparation, not on air'],
  ['Подобрано ', 'Picked '],
  [' треков…', ' tracks…'],
  [' треков · ', ' tracks · '],
  ['неполный результат', 'incomplete result'],
  ['Не удалось выполнить фоновую генерацию.', 'The background generation failed.'],
  ['Не удалось получить результат.', 'No result was received.'],
  ['Генерация отменена. Черновик и эфир не изменены.', 'Generation cancelled. The draft and the air are unchanged.'],
  [
    'Заменить подготовленный плейлист результатом генерации? Эфир не изменится.',
    'Replace the prepared playlist with the generated one? The air will not change.',
  ],
  [
    'Получен неполный плейлист. Перенести только подобранные треки в черновик?',
    'The playlist is incomplete. Move only the picked tracks to the draft?',
  ],
  ['Все эти теги, через запятую', 'All of these tags, comma-separated'],
  ['Название категории', 'Category name'],
  ['Шаблон сохранён для следующих генераций.', 'The template is saved for the next generations.'],
  ['Шаблон не удалось сохранить.', 'The template could not be saved.'],
  ['Неповторение · минуты между началами', 'Separation · minutes between starts'],
  ['Шаблон категорий · повторяется по кругу', 'Category pattern · repeats in a loop'],
];
