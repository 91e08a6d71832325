// English of the route-probe dialog and its report.
import type { DictionaryEntry } from '../../i18n/listedTexts';
import { broadcastErrorsHelpUrl, supportContactUrl } from '../../shared/serviceConfig';

export const ROUTE_DIAGNOSTICS_TEXTS: readonly DictionaryEntry[] = [
  ['Диагностика маршрута до сервера', 'Route diagnostics to the server'],
  ['Проверка связи и отчёт для поддержки', 'Connection test and support report'],
  ['Сохранить диагностику маршрута для поддержки', 'Save route diagnostics for support'],
  [
    'Проверка маршрута до сервера вещания или прослушивания. Эфир не запускается, пароль не передаётся.',
    'Tests the route to a broadcast or listening server. No broadcast is started and no password is sent.',
  ],
  ['Как передать диагностику поддержке', 'How to send diagnostics to support'],
  ['15 минут во время проблемы', '15 minutes while the problem occurs'],
  ['Сохранить результат', 'Save the result'],
  ['Файл TXT или текст отчёта', 'TXT file or report text'],
  ['Передать поддержке', 'Send to support'],
  ['Прикрепить файл или вставить текст', 'Attach the file or paste the text'],
  ['Сервер диагностики маршрута', 'Route diagnostics server'],
  ['Длительность диагностики маршрута', 'Route diagnostics duration'],
  [' мин', ' min'],
  ['Сервер: ', 'Server: '],
  [
    'Listen доставляет звук слушателям. Выберите сервер, указанный в панели вашей станции. Проверяется маршрут с этого компьютера, не от всех слушателей.',
    'Listen servers deliver audio to listeners. Choose the server shown in your station panel. The route is tested from this computer, not from every listener.',
  ],
  [
    'LIVE принимает звук от Zodudu. Выберите тот сервер, на который вы вещаете.',
    'LIVE receives audio from Zodudu. Choose the server you broadcast to.',
  ],
  [
    'Проверка доступна в приложении Zodudu для Windows. В веб-просмотре сетевые пробы не запускаются.',
    'The test is available in the Zodudu app for Windows. Network probes do not run in a web preview.',
  ],
  ['IPv4 определяется', 'resolving IPv4'],
  ['Рекомендуется 15 минут во время проблем со связью', '15 minutes are recommended while connection problems occur'],
  ['Прогресс диагностики маршрута', 'Route diagnostics progress'],
  ['Отправлено: ', 'Sent: '],
  ['Echo-ответы: ', 'Echo replies: '],
  ['Без ICMP-ответа: ', 'No ICMP reply: '],
  ['Средняя: ', 'Average: '],
  [' мс', ' ms'],
  [
    'Статистика по TTL. «Без ответа» показывает отсутствие ICMP-ответов.',
    'Statistics by TTL. No reply shows missing ICMP replies.',
  ],
  ['Отправлено минус получено, в процентах', 'Sent minus received, in percent'],
  ['Узлы появятся по мере получения результатов.', 'Hops appear as results arrive.'],
  [
    'Нажмите «Начать», чтобы проверить маршрут. Задержки указаны в мс.',
    'Press Start to test the route. Delays are shown in ms.',
  ],
  [
    'Неответивший промежуточный узел может фильтровать ICMP. Это само по себе не означает потерю эфира. Тест работает с одним IPv4 на сессию; максимум 32 узла и 10 запросов в секунду. При закрытии этого раздела проверка продолжится до выбранного срока.',
    'An intermediate hop that does not reply may be filtering ICMP. This alone does not mean a broadcast loss. The test uses one IPv4 address per session; at most 32 hops and 10 requests per second. Closing this section lets the test continue until the chosen time.',
  ],
  ['Скопировать отчёт', 'Copy report'],
  ['Открыть поддержку', 'Open support'],
  [
    'Отчёт содержит IP-адреса узлов маршрута, но не пароль вещания. Открытие поддержки ничего не отправляет: прикрепите TXT или вставьте скопированный текст в своё обращение.',
    'The report contains the IP addresses of the route hops but not the broadcast password. Opening support sends nothing: attach the TXT file or paste the copied text into your request.',
  ],
  ['Текст для копирования', 'Text to copy'],
  ['Текст отчёта диагностики', 'Diagnostics report text'],
  ['Подробнее о проверке и результатах', 'More about the test and its results'],
  [
    'Для проблем с отправкой эфира выберите LIVE-сервер. Для проблем у слушателей — Listen-сервер станции; лучше проверять с компьютера, где слышны перебои. Длительность для поддержки — 15 минут.',
    'For problems sending the broadcast, choose a LIVE server. For problems on the listeners’ side, choose the station’s Listen server; test from a computer where the dropouts are heard. The duration for support is 15 minutes.',
  ],
  [
    'Нажмите «Начать» во время проблемы. Проверка не включает и не останавливает эфир. Для досрочного завершения нажмите «Остановить».',
    'Press Start while the problem occurs. The test neither starts nor stops the broadcast. To end it early, press Stop.',
  ],
  [
    'Нажмите «Экспорт TXT» или «Скопировать отчёт», затем «Открыть поддержку». При необходимости войдите в учётную запись и прикрепите файл или вставьте текст в обращение. Во время проверки копируется текущий снимок; поздние пробы в него не попадут.',
    'Press Export TXT or Copy report, then Open support. Sign in if needed and attach the file or paste the text into your request. During a test the current snapshot is copied; later probes are not included.',
  ],
  [
    '«Ответы» включают сообщения ICMP с ошибками; успешные ответы сервера указаны отдельно. Пробы с локальной ошибкой Windows не добавляются к отправленным. Смена адресов при одном TTL означает изменение маршрута или балансировку; статистика этой строки общая.',
    'Replies include ICMP error messages; successful server replies are shown separately. Probes with a local Windows error are not counted as sent. Address changes at one TTL mean a route change or load balancing; the statistics of that row are combined.',
  ],
  [
    'Диагностика Zodudu использует Windows ICMP API. Это собственный формат отчёта; если поддержка просит именно WinMTR, используйте оригинальную программу. ',
    'Zodudu diagnostics use the Windows ICMP API. This is its own report format; if support asks specifically for WinMTR, use the original program. ',
  ],
  ['Справка Velvicast', 'Velvicast help'],
  ['Velvicast Zodudu {0} — диагностика маршрута IPv4 / ICMP', 'Velvicast Zodudu {0} — IPv4 / ICMP route diagnostics'],
  [
    'Параметры: максимум {0} узла; интервал между запросами не менее {1} мс; ожидание ответа до {2} мс; один запрос в полёте.',
    'Parameters: at most {0} hops; at least {1} ms between requests; reply timeout {2} ms; one request in flight.',
  ],
  ['КОНЕЧНЫЙ СЕРВЕР — отдельные запросы с TTL 128', 'DESTINATION SERVER — separate requests with TTL 128'],
  ['МАРШРУТ — повторные запросы с возрастающим TTL', 'ROUTE — repeated requests with increasing TTL'],
  ['Узлы ещё не проверены.', 'No hops have been tested yet.'],
  [
    'Как читать: «Без ответа» = отправленные ICMP-пробы минус полученные ICMP-ответы. Ответ ICMP с ошибкой также считается ответом; успешные ответы цели указаны отдельно в «Echo цели».',
    'How to read: No reply = ICMP probes sent minus ICMP replies received. An ICMP error reply also counts as a reply; successful replies of the destination are shown separately under Destination Echo.',
  ],
  [
    'Локальная ошибка API Windows не считается отправленной пробой и не увеличивает процент потерь. Задержки относятся только к полученным ответам; 0 мс — значение таймера Windows, «—» — данных нет.',
    'A local Windows API error is not counted as a sent probe and does not raise the loss percentage. Delays refer only to received replies; 0 ms is a Windows timer value, “—” means no data.',
  ],
  [
    'Статистика маршрута сгруппирована по TTL, а не по уникальному маршрутизатору. При изменении пути строка содержит до 8 адресов; счётчик смен учитывает и последующие изменения. Старые строки остаются в отчёте.',
    'Route statistics are grouped by TTL, not by unique router. When the path changes, a row holds up to 8 addresses; the change counter includes later changes too. Old rows stay in the report.',
  ],
  [
    'Фильтрация и ограничение частоты ICMP на промежуточных узлах могут давать отсутствие ответов при исправном эфире. ICMP-результат не равен потерям TCP или аудиопотока. IPv6 и TCP этим тестом не измеряются.',
    'ICMP filtering and rate limiting on intermediate hops can cause missing replies while the broadcast works. An ICMP result is not the same as TCP or audio stream loss. IPv6 and TCP are not measured by this test.',
  ],
  [
    'Это собственный отчёт Zodudu, не экспорт WinMTR. Для поддержки Velvicast рекомендуется проверка на 15 минут и отправка этого TXT вручную. Если поддержка запрашивает именно WinMTR, используйте оригинальную программу.',
    'This is Zodudu’s own report, not a WinMTR export. For Velvicast support, a 15-minute test and sending this TXT manually are recommended. If support asks specifically for WinMTR, use the original program.',
  ],
  [`Справка Velvicast: ${broadcastErrorsHelpUrl}`, `Velvicast help: ${broadcastErrorsHelpUrl}`],
  [
    `Не удалось открыть браузер. Адрес поддержки: ${supportContactUrl}. Прикрепите сохранённый TXT вручную.`,
    `Could not open the browser. Support address: ${supportContactUrl}. Attach the saved TXT file manually.`,
  ],
  ['Определение IPv4-адреса…', 'Resolving IPv4 address…'],
  ['Остановлено вручную', 'Stopped manually'],
  ['Проверка завершена', 'Test completed'],
  ['Проверка прервана', 'Test interrupted'],
  ['Проверка ещё не запускалась', 'The test has not been run yet'],
  [
    'Ещё нет отправленных ICMP-проб к конечному серверу.',
    'No ICMP probes have been sent to the destination server yet.',
  ],
  [
    'Конечный сервер пока не прислал Echo-ответов. ICMP может фильтроваться; доступность аудиопотока по TCP проверяется отдельно.',
    'The destination server has not sent any Echo replies yet. ICMP may be filtered; the availability of the audio stream over TCP is checked separately.',
  ],
  [
    'Часть ICMP-проб к конечному серверу осталась без ответа. Это повод проверить связь, но не измерение потерь аудиопотока по TCP.',
    'Some ICMP probes to the destination server got no reply. This is a reason to check the connection, but not a measurement of audio stream loss over TCP.',
  ],
  [
    'На полученной выборке конечный сервер отвечает. Отсутствие ICMP-ответов промежуточных узлов само по себе не доказывает потери аудиопотока.',
    'In the sample received, the destination server replies. Missing ICMP replies from intermediate hops do not by themselves prove audio stream loss.',
  ],
  [
    'Буфер обмена недоступен. Текст выделен ниже: нажмите Ctrl+C или сохраните TXT.',
    'The clipboard is unavailable. The text is selected below: press Ctrl+C or save the TXT file.',
  ],
  [
    'Отчёт скопирован. Откройте поддержку и вставьте его в сообщение. Отправка ещё не выполнена.',
    'Report copied. Open support and paste it into your message. Nothing has been sent yet.',
  ],
  ['LIVE 1 · для всех стран', 'LIVE 1 · for all countries'],
  ['LIVE 2 · для вещания из РФ', 'LIVE 2 · for broadcasting from Russia'],
  ['Серверы прослушивания', 'Listening servers'],
];
