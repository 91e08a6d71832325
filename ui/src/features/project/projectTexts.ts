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
  ['Сохранить проект как…', 'Save project as…'],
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
];
