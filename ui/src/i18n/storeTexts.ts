// English of texts of the stores and models: the playlist generator's checks and warnings (its worker
// translates them per request) and the restore journal and backup validation errors.
import type { DictionaryEntry } from './listedTexts';

export const STORE_TEXTS: readonly DictionaryEntry[] = [
  [
    'Укажите дату, время и длительность от 15 минут до 48 часов.',
    'Specify a date, time and a duration from 15 minutes to 48 hours.',
  ],
  ['Такой даты нет в календаре.', 'This date does not exist in the calendar.'],
  ['Добавьте от 1 до 48 позиций шаблона.', 'Add 1 to 48 template positions.'],
  [
    'Позиция {0}, «{1}»: {2}. Правила не ослаблялись. Попробуйте другой вариант или измените шаблон.',
    'Position {0}, “{1}”: {2}. The rules were not relaxed. Try another option or change the template.',
  ],
  ['повтор исполнителя', 'artist repeat'],
  ['не хватает тегов для проверки', 'not enough tags to check'],
  ['нет треков с допустимыми границами', 'no tracks with valid boundaries'],
  ['нет доступной музыки по фильтрам', 'no music available for the filters'],
  [
    'Последняя песня доиграет за пределами интервала: +{0} сек. Она не обрезана.',
    'The last song will play past the end of the interval: +{0} sec. It has not been cut.',
  ],
  [
    'Достигнут предел 20 000 строк; интервал заполнен не полностью.',
    'The limit of 20,000 rows has been reached; the interval is not completely filled.',
  ],
  [
    'Журнал восстановления повреждён. Не запускайте студию до восстановления резервной копии.',
    'The restore journal is damaged. Do not start Zodudu until the backup has been restored.',
  ],
  ['Неизвестная версия журнала восстановления.', 'Unknown restore journal version.'],
  ['Повреждён журнал восстановления.', 'The restore journal is damaged.'],
  ['Неизвестный язык интерфейса.', 'Unknown interface language.'],
  ['Неизвестная тема интерфейса.', 'Unknown interface theme.'],
  ['Неизвестный размер шрифта.', 'Unknown text size.'],
];
