// Route-probe dialog: starts the native probe towards one server, polls it every second while open,
// stops it on request and hands its report to support as a TXT file or through the clipboard.
// Closing the dialog leaves a running probe alone.
// Contract: RouteDiagnosticsDialog, RouteDiagnosticsFrame, PROBE_POLL_MS.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { Activity, Copy, Download, ExternalLink, Play, Square, X } from 'lucide-react';
import { invoke, isInShell, saveDialog } from '../../platform/shell';
import { useUiLanguage } from '../../i18n/language';
import { failureText } from '../update/updateErrors';
import { trapDialogFocus } from '../../shared/focusTrap';
import { broadcastErrorsHelpUrl, supportContactUrl, winMtrProjectUrl } from '../../shared/serviceConfig';
import {
  PROBE_HOSTS,
  PROBE_SERVERS,
  SUPPORT_FAILURE,
  VERSION_UNKNOWN,
  buildRouteReport,
  formatProbeClock,
  formatProbeMs,
  hopStatusLabel,
  isProbeActive,
  isProbeServer,
  probePhaseText,
  routeObservation,
  routeReportFileName,
  withTxtExtension,
  type ProbeHop,
  type ProbeServerId,
  type ProbeSession,
} from './routeReport';
import './routeDiagnostics.css';

export const PROBE_POLL_MS = 1000;
const DURATIONS = [1, 5, 15] as const;
export const CLIPBOARD_FAILURE = 'Буфер обмена недоступен. Текст выделен ниже: нажмите Ctrl+C или сохраните TXT.';
export const COPIED_NOTICE =
  'Отчёт скопирован. Откройте поддержку и вставьте его в сообщение. Отправка ещё не выполнена.';

function RouteHopRow({ hop }: { hop: ProbeHop }) {
  const { t } = useUiLanguage();
  return (
    <tr>
      <td>{hop.ttl}</td>
      <td className="network-probe-address">
        {hop.addresses.length ? hop.addresses.join(', ') : '*'}
        <small>
          {hopStatusLabel(hop)}
          {hop.addressChanges > 0 ? t(' · смен адреса: {0}', { 0: hop.addressChanges }) : null}
        </small>
      </td>
      <td>{formatProbeMs(hop.lossPercent)}</td>
      <td>{hop.sent}</td>
      <td>{hop.received}</td>
      <td>{hop.lost}</td>
      <td>{formatProbeMs(hop.lastMs)}</td>
      <td>{formatProbeMs(hop.bestMs)}</td>
      <td>{formatProbeMs(hop.averageMs)}</td>
      <td>{formatProbeMs(hop.worstMs)}</td>
    </tr>
  );
}

export interface RouteDiagnosticsDialogProps {
  initialServer?: ProbeServerId;
}

export function RouteDiagnosticsDialog({ initialServer = 'live1' }: RouteDiagnosticsDialogProps) {
  const { t } = useUiLanguage();
  const inShell = isInShell();
  const [server, setServer] = useState<ProbeServerId>(initialServer);
  const [duration, setDuration] = useState<number>(15);
  const [session, setSession] = useState<ProbeSession | null>(null);
  const [busy, setBusy] = useState(false);
  const [saving, setSaving] = useState(false);
  const [copying, setCopying] = useState(false);
  const [error, setError] = useState('');
  const [notice, setNotice] = useState('');
  const [fallback, setFallback] = useState('');
  const [version, setVersion] = useState(VERSION_UNKNOWN);
  const generation = useRef(0);
  const fallbackRef = useRef<HTMLTextAreaElement | null>(null);
  const active = isProbeActive(session?.phase);
  const hasSession = session !== null && session.sessionId > 0;

  useEffect(() => {
    if (!isInShell()) return;
    let open = true;
    let waiting = false;
    let firstTaken = false;
    invoke('desktop_runtime_info').then(
      (info) => {
        if (open && typeof info?.version === 'string') setVersion(info.version);
      },
      () => undefined,
    );
    const poll = () => {
      if (waiting) return;
      waiting = true;
      const asked = generation.current;
      invoke('network_probe_status').then(
        (answer) => {
          waiting = false;
          if (!open || generation.current !== asked) return;
          setSession(answer);
          if (!firstTaken) {
            firstTaken = true;
            if (answer && answer.sessionId > 0) {
              if (isProbeServer(answer.server)) setServer(answer.server);
              setDuration(answer.durationMs / 60000);
            }
          }
        },
        (failure) => {
          waiting = false;
          if (open && generation.current === asked) setError(failureText(failure));
        },
      );
    };
    poll();
    const timer = setInterval(poll, PROBE_POLL_MS);
    return () => {
      open = false;
      clearInterval(timer);
    };
  }, []);

  useEffect(() => {
    if (fallback && fallbackRef.current) {
      fallbackRef.current.focus();
      fallbackRef.current.select();
    }
  }, [fallback]);

  const start = async () => {
    if (!inShell || busy || active) return;
    generation.current += 1;
    setBusy(true);
    setError('');
    setNotice('');
    setFallback('');
    try {
      setSession(await invoke('network_probe_start', { server, durationMinutes: duration }));
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      generation.current += 1;
      setBusy(false);
    }
  };

  const stop = async () => {
    if (busy || !active) return;
    generation.current += 1;
    setBusy(true);
    setError('');
    try {
      setSession(await invoke('network_probe_stop'));
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      generation.current += 1;
      setBusy(false);
    }
  };

  const exportTxt = async () => {
    if (!inShell || !hasSession || saving) return;
    setSaving(true);
    setError('');
    setNotice('');
    try {
      const [fresh, info] = await Promise.all([invoke('network_probe_status'), invoke('desktop_runtime_info')]);
      const chosen = await saveDialog({
        title: t('Сохранить диагностику маршрута для поддержки'),
        defaultPath: routeReportFileName(fresh),
        filters: [{ name: t('Текстовый отчёт'), extensions: ['txt'] }],
      });
      if (chosen) {
        const path = withTxtExtension(chosen);
        const freshVersion = typeof info?.version === 'string' ? info.version : VERSION_UNKNOWN;
        await invoke('write_project_file', {
          path,
          contents: '\uFEFF' + buildRouteReport(fresh, freshVersion, Date.now()),
        });
        setNotice(t('TXT сохранён: {0}', { 0: path }));
      }
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      setSaving(false);
    }
  };

  const copyReport = async () => {
    if (!session || !hasSession || copying) return;
    const text = buildRouteReport(session, version, Date.now());
    setCopying(true);
    setError('');
    setNotice('');
    setFallback('');
    try {
      if (!navigator.clipboard?.writeText) throw new Error('clipboard');
      await navigator.clipboard.writeText(text);
      setNotice(COPIED_NOTICE);
    } catch {
      setFallback(text);
      setError(t(CLIPBOARD_FAILURE));
    } finally {
      setCopying(false);
    }
  };

  const openSupport = async () => {
    setError('');
    try {
      await invoke('open_support_page');
    } catch {
      setError(t(SUPPORT_FAILURE));
    }
  };

  const phaseText = t(probePhaseText(session?.phase));
  const errorLine = error || session?.error || '';
  const listen = server.startsWith('listen');
  const controlsLocked = active || busy;

  return (
    <section className="network-probe" aria-labelledby="network-probe-title">
      <div className="network-probe-heading">
        <Activity size={19} />
        <div>
          <h3 id="network-probe-title">{t('Проверка качества связи')}</h3>
          <p>
            {t('Проверка маршрута до сервера вещания или прослушивания. Эфир не запускается, пароль не передаётся.')}
          </p>
        </div>
      </div>
      <ol className="network-probe-steps" aria-label={t('Как передать диагностику поддержке')}>
        <li>
          <span>1</span>
          <div>
            <strong>{t('Проверить связь')}</strong>
            <small>{t('15 минут во время проблемы')}</small>
          </div>
        </li>
        <li>
          <span>2</span>
          <div>
            <strong>{t('Сохранить результат')}</strong>
            <small>{t('Файл TXT или текст отчёта')}</small>
          </div>
        </li>
        <li>
          <span>3</span>
          <div>
            <strong>{t('Передать поддержке')}</strong>
            <small>{t('Прикрепить файл или вставить текст')}</small>
          </div>
        </li>
      </ol>
      <div className="network-probe-controls">
        <label>
          {t('Сервер')}
          <select
            aria-label={t('Сервер диагностики маршрута')}
            value={server}
            disabled={controlsLocked}
            onChange={(event) => {
              if (isProbeServer(event.target.value)) setServer(event.target.value);
              setNotice('');
            }}
          >
            {['Серверы вещания', 'Серверы прослушивания'].map((group) => (
              <optgroup key={group} label={t(group)}>
                {PROBE_SERVERS.filter((s) => s.group === group).map((s) => (
                  <option key={s.server} value={s.server}>
                    {s.translated ? t(s.label) : s.label}
                  </option>
                ))}
              </optgroup>
            ))}
          </select>
        </label>
        <label>
          {t('Длительность')}
          <select
            aria-label={t('Длительность диагностики маршрута')}
            value={duration}
            disabled={controlsLocked}
            onChange={(event) => setDuration(Number(event.target.value))}
          >
            {DURATIONS.map((minutes) => (
              <option key={minutes} value={minutes}>
                {minutes}
                {t(' мин')}
                {minutes === 15 ? t(' · для поддержки') : null}
              </option>
            ))}
          </select>
        </label>
        <button
          type="button"
          className="primary"
          disabled={!inShell || busy || active || saving || copying}
          onClick={() => void start()}
        >
          <Play size={15} />
          {t('Начать')}
        </button>
        <button
          type="button"
          className="secondary"
          disabled={busy || !active || session?.phase === 'stopping'}
          onClick={() => void stop()}
        >
          <Square size={15} />
          {t('Остановить')}
        </button>
      </div>
      <p className="network-probe-selected-host">
        {t('Сервер: ')}
        {PROBE_HOSTS[server]}
      </p>
      <p className="network-probe-note">
        {listen
          ? t(
              'Listen доставляет звук слушателям. Выберите сервер, указанный в панели вашей станции. Проверяется маршрут с этого компьютера, не от всех слушателей.',
            )
          : t('LIVE принимает звук от Zodudu. Выберите тот сервер, на который вы вещаете.')}
      </p>
      {!inShell && (
        <p className="network-probe-notice">
          {t('Проверка доступна в приложении Zodudu для Windows. В веб-просмотре сетевые пробы не запускаются.')}
        </p>
      )}
      <div className="network-probe-progress" role="status">
        <span className={active ? 'is-running' : undefined}>{phaseText}</span>
        {hasSession && session ? (
          <>
            <strong>
              {formatProbeClock(session.elapsedMs)} / {formatProbeClock(session.durationMs)}
            </strong>
            <span>
              {session.host} · {session.destinationIp ?? t('IPv4 определяется')}
            </span>
          </>
        ) : (
          <span>{t('Рекомендуется 15 минут во время проблем со связью')}</span>
        )}
      </div>
      {hasSession && session && (
        <>
          <progress
            aria-label={t('Прогресс диагностики маршрута')}
            max={session.durationMs}
            value={Math.min(session.durationMs, session.elapsedMs)}
          />
          <div className="network-probe-endpoint">
            <strong>{t('Конечный сервер')}</strong>
            <span>{session.destinationIp ?? '—'}</span>
            <span>
              {t('Отправлено: ')}
              {session.destination.sent}
            </span>
            <span>
              {t('Echo-ответы: ')}
              {session.destination.echoReplies}
            </span>
            <span>
              {t('Без ICMP-ответа: ')}
              {formatProbeMs(session.destination.lossPercent)}
              {session.destination.lossPercent === null ? '' : '%'}
            </span>
            <span>
              {t('Средняя: ')}
              {formatProbeMs(session.destination.averageMs)}
              {t(' мс')}
            </span>
          </div>
          <p className="network-probe-interpretation">{t(routeObservation(session))}</p>
        </>
      )}
      <div className="network-probe-table-scroll">
        <table>
          <caption>{t('Статистика по TTL. «Без ответа» показывает отсутствие ICMP-ответов.')}</caption>
          <thead>
            <tr>
              <th>{t('Узел')}</th>
              <th>{t('IPv4 / статус')}</th>
              <th title={t('Отправлено минус получено, в процентах')}>{t('Без ответа %')}</th>
              <th>{t('Отпр.')}</th>
              <th>{t('Ответы')}</th>
              <th>{t('Без отв.')}</th>
              <th>{t('Последн.')}</th>
              <th>{t('Мин.')}</th>
              <th>{t('Сред.')}</th>
              <th>{t('Макс.')}</th>
            </tr>
          </thead>
          <tbody>
            {session && session.hops.length > 0 ? (
              session.hops.map((hop) => <RouteHopRow key={hop.ttl} hop={hop} />)
            ) : (
              <tr>
                <td className="network-probe-empty" colSpan={10}>
                  {active
                    ? t('Узлы появятся по мере получения результатов.')
                    : t('Нажмите «Начать», чтобы проверить маршрут. Задержки указаны в мс.')}
                </td>
              </tr>
            )}
          </tbody>
        </table>
      </div>
      <p>
        {t(
          'Неответивший промежуточный узел может фильтровать ICMP. Это само по себе не означает потерю эфира. Тест работает с одним IPv4 на сессию; максимум 32 узла и 10 запросов в секунду. При закрытии этого раздела проверка продолжится до выбранного срока.',
        )}
      </p>
      <div className="network-probe-support">
        <div className="network-probe-support-actions">
          <button
            type="button"
            className="secondary"
            disabled={!inShell || !hasSession || saving || busy || copying}
            onClick={() => void exportTxt()}
          >
            <Download size={15} />
            {saving ? t('Сохранение…') : t('Экспорт TXT')}
          </button>
          <button
            type="button"
            className="secondary"
            disabled={!hasSession || saving || busy || copying}
            onClick={() => void copyReport()}
          >
            <Copy size={15} />
            {copying ? t('Копирование…') : t('Скопировать отчёт')}
          </button>
          {inShell ? (
            <button type="button" className="secondary" onClick={() => void openSupport()}>
              <ExternalLink size={15} />
              {t('Открыть поддержку')}
            </button>
          ) : (
            <a
              className="network-probe-support-link"
              href={supportContactUrl}
              target="_blank"
              rel="noopener noreferrer"
            >
              <ExternalLink size={15} />
              {t('Открыть поддержку')}
            </a>
          )}
        </div>
        <p>
          {t(
            'Отчёт содержит IP-адреса узлов маршрута, но не пароль вещания. Открытие поддержки ничего не отправляет: прикрепите TXT или вставьте скопированный текст в своё обращение.',
          )}
        </p>
        {fallback && (
          <label className="network-probe-copy-fallback">
            {t('Текст для копирования')}
            <textarea
              ref={fallbackRef}
              readOnly
              rows={7}
              aria-label={t('Текст отчёта диагностики')}
              value={fallback}
              onFocus={(event) => event.currentTarget.select()}
            />
          </label>
        )}
      </div>
      <details className="network-probe-help">
        <summary>{t('Подробнее о проверке и результатах')}</summary>
        <ol>
          <li>
            {t(
              'Для проблем с отправкой эфира выберите LIVE-сервер. Для проблем у слушателей — Listen-сервер станции; лучше проверять с компьютера, где слышны перебои. Длительность для поддержки — 15 минут.',
            )}
          </li>
          <li>
            {t(
              'Нажмите «Начать» во время проблемы. Проверка не включает и не останавливает эфир. Для досрочного завершения нажмите «Остановить».',
            )}
          </li>
          <li>
            {t(
              'Нажмите «Экспорт TXT» или «Скопировать отчёт», затем «Открыть поддержку». При необходимости войдите в учётную запись и прикрепите файл или вставьте текст в обращение. Во время проверки копируется текущий снимок; поздние пробы в него не попадут.',
            )}
          </li>
        </ol>
        <p>
          {t(
            '«Ответы» включают сообщения ICMP с ошибками; успешные ответы сервера указаны отдельно. Пробы с локальной ошибкой Windows не добавляются к отправленным. Смена адресов при одном TTL означает изменение маршрута или балансировку; статистика этой строки общая.',
          )}
        </p>
        <p>
          {t(
            'Диагностика Zodudu использует Windows ICMP API. Это собственный формат отчёта; если поддержка просит именно WinMTR, используйте оригинальную программу. ',
          )}
          <a href={broadcastErrorsHelpUrl} target="_blank" rel="noreferrer">
            {t('Справка Velvicast')}
          </a>
          {' · '}
          <a href={winMtrProjectUrl} target="_blank" rel="noreferrer">
            WinMTR
          </a>
        </p>
      </details>
      {errorLine && (
        <p className="network-probe-error" role="alert">
          {errorLine}
        </p>
      )}
      {notice && (
        <p className="network-probe-saved" role="status">
          {t(notice)}
        </p>
      )}
    </section>
  );
}

// The modal frame the main window puts around the dialog; a press on the backdrop or Escape closes it.
// It holds the keyboard focus while open (a menu that opened it closes behind it) and gives it back.
export function RouteDiagnosticsFrame({
  initialServer,
  onClose,
}: {
  initialServer?: ProbeServerId;
  onClose: () => void;
}) {
  const { t } = useUiLanguage();
  const sectionRef = useRef<HTMLElement>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  useLayoutEffect(() => {
    if (!sectionRef.current) return;
    const active = document.activeElement;
    return trapDialogFocus(sectionRef.current, {
      previousFocus: active instanceof HTMLElement ? active : null,
      canClose: () => true,
      shouldRestore: () => true,
      onEscape: () => closeRef.current(),
    });
  }, []);
  return (
    <div
      className="modal-backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <section
        ref={sectionRef}
        className="settings-dialog dialog-scroll-layout route-diagnostics-dialog"
        tabIndex={-1}
        role="dialog"
        aria-modal="true"
        aria-labelledby="route-title"
        onMouseDown={(event) => event.stopPropagation()}
      >
        <header className="dialog-header">
          <div>
            <div>
              <h2 id="route-title">{t('Диагностика маршрута до сервера')}</h2>
              <p>{t('Проверка связи и отчёт для поддержки')}</p>
            </div>
          </div>
          <button type="button" className="icon-button" aria-label={t('Закрыть')} onClick={onClose}>
            <X size={18} />
          </button>
        </header>
        <div className="dialog-scroll-body">
          <RouteDiagnosticsDialog initialServer={initialServer} />
        </div>
        <div className="dialog-actions">
          <button type="button" className="secondary" onClick={onClose}>
            {t('Закрыть')}
          </button>
        </div>
      </section>
    </div>
  );
}
