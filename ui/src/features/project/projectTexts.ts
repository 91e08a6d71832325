// English of the project store's and the studio backup's texts that the listed groups leave open.
import type { DictionaryEntry } from '../../i18n/listedTexts';

export const PROJECT_TEXTS: readonly DictionaryEntry[] = [
  [
    'Копия больше 16 МБ. Экспорт не выполнен; база не изменена. Уменьшите размер пользовательских обложек или дождитесь поддержки больших архивов.',
    'The backup is larger than 16 MB. Nothing was exported and the library is unchanged. Reduce the size of custom covers or wait for support of larger archives.',
  ],
  ['Резервная копия больше допустимых 16 МБ.', 'The backup is larger than the allowed 16 MB.'],
  [
    'Файл повреждён: не удалось прочитать JSON резервной копии.',
    'The file is damaged: the backup JSON could not be read.',
  ],
  [
    'Восстановление не завершено; журнал отката сохранён. Освободите место и перезапустите студию для безопасного восстановления.',
    'The restore did not finish; the rollback journal is kept. Free some space and restart the studio to recover safely.',
  ],
  ['Это не поддерживаемая резервная копия Velvicast Zodudu.', 'This is not a supported Velvicast Zodudu backup.'],
  ['Некорректная дата резервной копии.', 'The backup date is invalid.'],
  [
    'Неполный или неподдерживаемый набор настроек резервной копии.',
    'The backup settings are incomplete or unsupported.',
  ],
  ['Повторяющиеся треки в резервной копии.', 'The backup contains repeated tracks.'],
  ['Некорректный трек резервной копии.', 'A track in the backup is invalid.'],
  ['Некорректная настройка резервной копии.', 'A setting in the backup is invalid.'],
  [
    'Для копирования старого проекта сначала сохраните его в текущей версии студии.',
    'To back up an old project, first save it in the current version of the studio.',
  ],
  ['Повреждён проект резервной копии.', 'The project in the backup is damaged.'],
  ['Некорректные настройки джингла.', 'The jingle settings are invalid.'],
  ['Повреждён плейлист резервной копии.', 'The playlist in the backup is damaged.'],
  ['Некорректный тип или параметры строки плейлиста.', 'A playlist row has an invalid type or parameters.'],
  ['Повреждено расписание резервной копии.', 'The schedule in the backup is damaged.'],
  ['Некорректное задание расписания.', 'A schedule task is invalid.'],
  ['Некорректные дни расписания.', 'The schedule days are invalid.'],
  ['Некорректное почасовое повторение.', 'The hourly repeat is invalid.'],
  ['Некорректный режим расписания.', 'The schedule mode is invalid.'],
  ['Слишком глубокая структура резервной копии.', 'The backup structure is nested too deeply.'],
  ['Некорректное число в резервной копии.', 'The backup contains an invalid number.'],
  ['Слишком большой список в резервной копии.', 'The backup contains a list that is too long.'],
  ['Недопустимое служебное поле резервной копии.', 'The backup contains a forbidden internal field.'],
  ['Ожидался объект резервной копии.', 'A backup object was expected.'],
  ['Недопустимое текстовое поле резервной копии.', 'The backup contains an invalid text field.'],
  ['Журнал восстановления не сохранён.', 'The restore journal was not saved.'],
  ['Восстановление базы отменено.', 'The library restore was cancelled.'],
  ['Хранилище проекта ещё не готово.', 'The project store is not ready yet.'],
  ['Сохранённый проект недоступен. Данные не изменены.', 'The saved project is not available. No data was changed.'],
  ['Хранилище проекта повреждено. Данные не изменены.', 'The project store is damaged. No data was changed.'],
  ['Не удалось прочитать сохранённый проект.', 'Could not read the saved project.'],
  [
    'Сохранённый проект повреждён. Данные не изменены; обратитесь в поддержку.',
    'The saved project is damaged. No data was changed; please contact support.',
  ],
  [
    'Сохранение проекта прервано. Предыдущая копия сохранена.',
    'Saving the project was interrupted. The previous copy is kept.',
  ],
  ['Сохранить как файл…', 'Save as file…'],
  ['Автосохранение не выполнено: {0}', 'Autosave failed: {0}'],
  [
    'Не удалось сохранить локальную копию проекта: {0}. Используйте «Сохранить как файл».',
    'Could not save the local copy of the project: {0}. Use “Save as file”.',
  ],
  ['Сохранение файла проекта доступно в Windows EXE.', 'Saving a project file is available in the Windows EXE.'],
  ['Открытие файла проекта доступно в Windows EXE.', 'Opening a project file is available in the Windows EXE.'],
  [
    'Текущий проект изменён. Открыть другой проект без сохранения этих изменений?',
    'The current project has changed. Open another project without saving these changes?',
  ],
  [
    'Создать новый пустой проект? Несохранённые изменения текущего проекта будут потеряны.',
    'Create a new empty project? Unsaved changes of the current project will be lost.',
  ],
  ['Файл не является совместимым проектом Velvicast Zodudu', 'The file is not a compatible Velvicast Zodudu project'],
  ['Проект Velvicast Zodudu', 'Velvicast Zodudu project'],
  ['Восстановлена аварийная автокопия', 'Emergency autosave restored'],
  [
    'Предыдущий сеанс завершился без отметки о закрытии. Восстановлены последние изменения; проверьте их и сохраните проект.',
    'The previous session ended without being closed. The latest changes were restored; check them and save the project.',
  ],
  // The backup dialog and the maintenance before a backup.
  ['База и настройки · аудиофайлы хранятся отдельно', 'Library and settings · audio files are kept separately'],
  ['База и настройки — в одном файле', 'Library and settings in one file'],
  [
    'Треки базы, теги, переходы, обложки, папки, эфирный и подготовленный плейлисты, джинглы и расписание.',
    'Library tracks, tags, transitions, artwork, folders, the on-air and prepared playlists, jingles and the schedule.',
  ],
  [
    'Аудиофайлы и пароли не копируются. Сохраните музыку отдельно. Копия содержит пути к файлам, названия и ваши заметки — храните её в надёжном месте.',
    'Audio files and passwords are not copied. Keep your music separately. The backup holds file paths, titles and your notes — keep it in a safe place.',
  ],
  [
    'Копирование доступно в установленной Windows-версии студии.',
    'Backups are available in the installed Windows version of the studio.',
  ],
  [
    'Сначала остановите воспроизведение, LIVE, запись, микрофон, прослушку и захват звонков.',
    'First stop playback, LIVE, recording, the microphone, pre-listening and caller capture.',
  ],
  [
    'Подождите. Не закрывайте студию до завершения операции.',
    'Please wait. Do not close the studio until the operation has finished.',
  ],
  [
    'Остановите звук, LIVE, запись и захват перед созданием копии.',
    'Stop sound, LIVE, recording and capture before creating a backup.',
  ],
  ['Сохранить резервную копию студии', 'Save the studio backup'],
  ['Выбрать резервную копию студии', 'Choose a studio backup'],
  ['Резервная копия Velvicast Zodudu', 'Velvicast Zodudu backup'],
  [
    'Копия восстановлена. Студия перезапускается; расписание и автоматический анализ приостановлены для проверки путей.',
    'The backup has been restored. The studio is restarting; the schedule and automatic analysis are paused so you can check the paths.',
  ],
  ['Состояние до последнего восстановления', 'State before the last restore'],
  ['Одна предыдущая версия хранится на этом компьютере', 'One previous version is kept on this computer'],
  ['До восстановления', 'Before restore'],
  ['Проверка перед восстановлением', 'Check before restoring'],
  ['Задания расписания', 'Schedule tasks'],
  [
    'Это замена базы и перечисленных настроек, не объединение. Текущая версия сохранится для отката. Аудиофайлы на диске не удаляются и не перемещаются.',
    'This replaces the library and the listed settings; nothing is merged. The current version is kept for a rollback. Audio files on disk are neither deleted nor moved.',
  ],
  [
    'После восстановления проверьте папки и устройства. Автосканирование, анализ и задания расписания будут выключены до вашего решения.',
    'After the restore check the folders and devices. Automatic scanning, analysis and schedule tasks stay off until you decide.',
  ],
  [
    'Подтверждаю замену текущей базы и настроек выбранной копией.',
    'I confirm replacing the current library and settings with the chosen backup.',
  ],
  [
    'В копии нет треков. Понимаю, что текущая база станет пустой.',
    'The backup has no tracks. I understand that the current library will become empty.',
  ],
  ['Восстановить и перезапустить студию', 'Restore and restart the studio'],
  [
    'Размер файла — до 16 МБ. Кэш декодера и встроенные в музыку обложки заново читаются из оригиналов. Секреты подключения и активные входы не восстанавливаются.',
    'The file is up to 16 MB. The decoder cache and artwork embedded in the music are read again from the originals. Connection secrets and active inputs are not restored.',
  ],
  ['Резервная копия базы и настроек…', 'Library and settings backup…'],
  ['Остановите локальную проверку и закройте настройки звука.', 'Stop the local test and close the sound settings.'],
  [
    'Остановите воспроизведение, LIVE, запись, микрофон, предпрослушку и захват.',
    'Stop playback, LIVE, recording, the microphone, pre-listening and capture.',
  ],
  ['Закройте отдельное окно микшера и повторите.', 'Close the separate mixer window and try again.'],
  ['Закройте отдельное окно базы и повторите.', 'Close the separate library window and try again.'],
  ['Закройте отдельное окно плейлистов и повторите.', 'Close the separate playlist window and try again.'],
  [
    'Звук или захват включился во время подготовки. Остановите его и повторите.',
    'Sound or capture started during the preparation. Stop it and try again.',
  ],
  [
    'Дождитесь окончания текущего анализа и повторите создание копии.',
    'Wait for the current analysis to finish and create the backup again.',
  ],
];
