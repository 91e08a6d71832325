// English for the call mixer's texts (console, mixer window, bindings and engines).
// Contract: MIXER_TEXTS.
import type { DictionaryEntry } from '../../i18n/listedTexts';

export const MIXER_TEXTS: readonly DictionaryEntry[] = [
  [
    'Выберите букву, цифру, F1–F24, пробел, стрелку или клавишу навигации. Enter, Tab и Esc оставлены элементам управления.',
    'Choose a letter, digit, F1–F24, Space, an arrow or a navigation key. Enter, Tab and Esc are left to the controls.',
  ],
  ['Эта комбинация зарезервирована Windows.', 'This combination is reserved by Windows.'],
  [
    'Эта комбинация уже используется студией. Измените её во вкладке «Студия» или выберите другую.',
    'The studio already uses this combination. Change it on the “Studio” tab or choose another.',
  ],
  ['Режим разговора доступен ведущему и звонящим.', 'Talk mode is available for the presenter and callers.'],
  ['Основной и фоновый каналы должны отличаться.', 'The main and background channels must differ.'],
  [
    'Мастер приглушает весь микс, включая голос. Выберите отдельный фоновый канал.',
    'The master lowers the whole mix, voice included. Choose a separate background channel.',
  ],
  ['Эта комбинация назначена другому действию.', 'This combination is assigned to another action.'],
  [
    'Свободная комбинация не найдена. Сначала освободите одну из клавиш.',
    'No free combination found. Free one of the keys first.',
  ],
  [
    'Этот канал уже управляется другой клавишей разговора. Сначала отпустите её или завершите связку.',
    'Another talk key already controls this channel. Release it or end the scene first.',
  ],
  [
    'Для разговора сначала подключите выбранный источник. Горячая клавиша не запускает захват.',
    'Connect the chosen source before talking. The hotkey does not start the capture.',
  ],
  [
    'Сначала подключите источник звонящего. Горячая клавиша не запускает захват приложения.',
    'Connect the caller’s source first. The hotkey does not start application capture.',
  ],
  [
    'Микрофон не удалось включить. Связка отменена.',
    'The microphone could not be switched on. The scene was cancelled.',
  ],
  ['Не удалось выключить микрофон. Проверьте MIC.', 'The microphone could not be switched off. Check MIC.'],
  [
    'Отдельное окно не ответило. Микшер остался в студии.',
    'The separate window did not answer. The mixer stays in the studio.',
  ],
  ['Управление временно недоступно.', 'Controls are temporarily unavailable.'],
  [
    'Главное окно не подтвердило действие. Попробуйте ещё раз.',
    'The main window did not confirm the action. Please try again.',
  ],
  [
    'Не все настройки обработки микшера восстановлены. Сохранённая копия не изменена.',
    'Not all mixer processing settings were restored. The saved copy was left unchanged.',
  ],
  ['Захват · вне эфира', 'Capturing · off air'],
  ['Микшер доступен в настольной версии Windows.', 'The mixer is available in the Windows desktop version.'],
  [
    'Не удалось сохранить обработку микшера на этом компьютере.',
    'Could not save the mixer processing on this computer.',
  ],
  [
    'Остановить захват, закрыть канал и убрать его из микшера?',
    'Stop the capture, close the channel and remove it from the mixer?',
  ],
  ['Название канала', 'Channel name'],
  ['Убрать', 'Remove'],
  ['Для этого компьютера доступен захват с аудиовхода.', 'Capture from an audio input is available on this computer.'],
  ['Обновить приложения и устройства', 'Refresh applications and devices'],
  ['Остановить захват', 'Stop capture'],
  ['Слушать через монитор студии', 'Listen through the studio monitor'],
  ['Отключить ранее включённый дополнительный выход', 'Switch off the extra output switched on earlier'],
  [
    'Есть пропуски захвата: очередь {0}, разрывы {1}. Проверьте нагрузку компьютера.',
    'Capture gaps: queue {0}, breaks {1}. Check the computer’s load.',
  ],
  ['Скорость включения', 'Attack'],
  ['Скорость возврата', 'Release'],
  ['Максимальный уровень', 'Maximum level'],
  ['Подавление тихого шума', 'Quiet noise suppression'],
  ['Обработка', 'Processing'],
  ['Переместить', 'Move'],
  ['Отдельное окно можно перенести на второй монитор', 'The separate window can be moved to a second monitor'],
  ['Повторить загрузку настроек', 'Load the settings again'],
  [
    'Восстановление обработки приостановлено на время работы с резервной копией.',
    'Restoring the processing is paused while a backup is being worked on.',
  ],
  ['Вернуть микшер в нижнюю панель студии', 'Return the mixer to the studio’s bottom panel'],
  ['Ожидание главного окна…', 'Waiting for the main window…'],
  [
    'Пока главное окно не отвечает, управление заблокировано. Открытые аудиоканалы самостоятельно не включаются и не выключаются.',
    'While the main window does not answer, the controls are locked. Open audio channels are not switched on or off by themselves.',
  ],
  ['Вернуть микшер в студию', 'Return the mixer to the studio'],
  ['Слушать обработанный звук', 'Listen to the processed sound'],
  ['Выключить прослушивание', 'Stop listening'],
];
