// English of the welcome and about dialogs.
import type { DictionaryEntry } from '../../i18n/listedTexts';
import { serviceSiteName, serviceWebsite } from '../../shared/serviceConfig';

export const WELCOME_TEXTS: readonly DictionaryEntry[] = [
  [`У вас уже есть радиостанция на ${serviceSiteName}?`, `Do you already have a radio station on ${serviceSiteName}?`],
  [
    `Не удалось открыть браузер. Откройте ${serviceWebsite} самостоятельно или попробуйте ещё раз. Студией можно пользоваться без настройки подключения.`,
    `Could not open your browser. Visit ${serviceWebsite} yourself or try again. You can explore Zodudu without setting up a connection.`,
  ],
  ['Открыть студию без настройки', 'Open Zodudu without setup'],
  ['Бесплатная студия для интернет-вещания', 'Free internet broadcasting studio'],
  ['Да, подключить мою станцию', 'Yes, connect my station'],
  ['Нет, создать своё радио', 'No, create my radio station'],
  ['Пока просто посмотреть студию', 'Explore Zodudu for now'],
  [
    'Студия интернет-вещания: музыка, джинглы, микрофон и прямой эфир.',
    'Internet radio studio: music, jingles, microphone and live broadcasting.',
  ],
  ['Бета-версия. Рекомендуется работа под контролем ведущего.', 'Beta version. Supervised operation is recommended.'],
  ['Windows 10/11 · 64-разрядная система', 'Windows 10/11 · 64-bit system'],
  ['Проверить обновления', 'Check for updates'],
];
