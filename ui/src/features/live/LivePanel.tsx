// The LIVE controls of the on-air panel (LIVE button, settings, listeners), the LIVE settings dialog with
// the station, password, quality, metadata, readiness and silence watchdog, the first-start
// confirmation and the silence notice.
// Contract: LivePanel, LiveSettingsDialog, LivePanelProps.
import { Radio, Settings, Users } from 'lucide-react';
import { useEffect, useMemo, useRef } from 'react';
import { useUiLanguage } from '../../i18n/language';
import { invoke, saveDialog } from '../../platform/shell';
import { StudioDialog } from '../../shared/StudioDialog';
import { profileText, type FallbackMode, type MetadataMode } from './broadcastPreferences';
import { isStationFetchFailure, liveErrorDisplay } from './liveErrors';
import { buildLiveDiagnostics, liveDiagnosticsFileName } from './liveLog';
import { useLiveController, type LiveController, type LiveHost } from './useLive';
import { liveSummary, type LiveSummary } from './liveSummary';
import type { LiveServer } from '../../platform/commands.generated';
import type { MediaItem } from '../library/mediaItem';
import './live.css';

export interface LiveSummaryActions {
  openSettings(): void;
  dismissError(error: string): void;
  hideSilenceNotice(): void;
  metadataQueued(media: MediaItem): void;
}

export type LivePanelProps = LiveHost & {
  shortcutLabel?: string;
  // What the header, the banner slot and the status line show of LIVE, handed over on every change.
  onSummary(summary: LiveSummary, actions: LiveSummaryActions): void;
};

const SILENCE_DELAYS = [3, 5, 8, 10, 15, 30];
const SILENCE_THRESHOLDS = [-60, -54, -48, -42, -36];

function formatElapsed(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  const mmss = `${String(m).padStart(2, '0')}:${String(s).padStart(2, '0')}`;
  return h > 0 ? `${h}:${mmss}` : mmss;
}

export function LivePanel(props: LivePanelProps) {
  const { t } = useUiLanguage();
  const live = useLiveController(props);
  const { broadcast } = props;
  const failed = broadcast.state === 'failed';

  const { onStationName } = props;
  useEffect(() => {
    if (live.stationName) onStationName(live.stationName);
  }, [live.stationName, onStationName]);

  const liveRef = useRef(live);
  liveRef.current = live;
  const actions = useMemo<LiveSummaryActions>(
    () => ({
      openSettings: () => liveRef.current.openLiveSettings(),
      dismissError: (error) => liveRef.current.setDismissedError(error),
      hideSilenceNotice: () => liveRef.current.hideSilenceNotice(),
      metadataQueued: (media) => liveRef.current.metadataQueued(media),
    }),
    [],
  );
  const summary = liveSummary(
    {
      connection: live.connection,
      chosenProfile: live.offered.length > 0 || live.prefs.stationLogin !== '' ? live.chosenProfile : null,
      stationName: live.stationName,
      profile: live.profile,
      broadcast,
      dismissedError: live.dismissedError,
      silenceNotice: live.silenceNotice,
    },
    t,
  );
  const summaryKey = JSON.stringify(summary);
  const onSummary = props.onSummary;
  useEffect(() => onSummary(JSON.parse(summaryKey) as LiveSummary, actions), [summaryKey, onSummary, actions]);

  const label =
    live.startPending || live.mode === 'connecting'
      ? t('LIVE…')
      : failed
        ? t('Ошибка')
        : live.mode === 'live'
          ? formatElapsed(broadcast.durationMs)
          : 'LIVE';
  const tooltip = live.startPending
    ? t('Отменить запуск LIVE')
    : failed
      ? liveErrorDisplay(broadcast.lastError ?? '', t)
      : live.mode === 'live'
        ? t('Остановить LIVE-вещание')
        : t('Начать LIVE-вещание');
  const verified = live.checkState === 'verified';
  const stationTooltip = [
    live.stationName,
    verified ? (live.profile?.online ? t('Поток онлайн') : t('Поток офлайн')) : t('Профиль не проверен'),
  ]
    .filter(Boolean)
    .join(' · ');

  return (
    <>
      <span className="live-controls">
        <button
          type="button"
          className={`live-button${live.mode === 'live' ? ' active' : ''}${failed ? ' failed' : ''}`}
          data-live-state={live.startPending ? 'pending' : live.mode}
          title={tooltip}
          aria-label={tooltip}
          onClick={() => void live.toggleLive()}
        >
          <Radio size={15} aria-hidden="true" />
          <span>{label}</span>
        </button>
        <button
          type="button"
          className="icon-button live-settings-button"
          title={t('Настройки эфира · {0}', { 0: props.shortcutLabel ?? 'Ctrl+L' })}
          aria-label={t('Настройки эфира · {0}', { 0: props.shortcutLabel ?? 'Ctrl+L' })}
          onClick={live.openLiveSettings}
        >
          <Settings size={15} />
        </button>
        <span className="live-listeners" title={stationTooltip}>
          <Users size={14} aria-hidden="true" />
          {verified && live.profile ? t('Слушатели: {0}', { 0: live.profile.listeners }) : '—'}
        </span>
      </span>
      {live.settingsOpen && <LiveSettingsDialog live={live} host={props} />}
      {live.confirming && (
        <StudioDialog
          id="live-confirm"
          className="live-confirm-dialog"
          title={t('Начать эфир на Velvicast?')}
          icon={<Radio size={18} />}
          onClose={() => live.confirming?.(false)}
          actions={
            <>
              <button type="button" className="secondary" onClick={() => live.confirming?.(false)}>
                {t('Отмена')}
              </button>
              <button type="button" className="primary" onClick={() => live.confirming?.(true)}>
                {t('Начать эфир')}
              </button>
            </>
          }
        >
          <p className="live-confirm-text">
            {t(
              'Это подключение пока без подтверждённого шифрования: DJ-пароль и звук могут быть перехвачены в сети. Используйте отдельный пароль вещания, не пароль аккаунта. Продолжить?',
            )}
          </p>
        </StudioDialog>
      )}
    </>
  );
}

function readinessRows(live: LiveController, host: LiveHost, t: (s: string, v?: Record<string, unknown>) => string) {
  const n = live.network;
  const networkOk = !!n && n.dnsOk && n.tcpOk && n.httpsOk;
  const encoderOk = live.encoder?.bitrateKbps === live.chosenProfile.bitrateKbps;
  const press = t('Нажмите «Проверить готовность»');
  return [
    {
      title: t('Радиостанция'),
      ready: live.checkState === 'verified',
      text:
        live.checkState === 'verified'
          ? t('{0} · станция найдена', { 0: live.profile?.title ?? live.stationName })
          : t('Проверьте логин станции'),
    },
    {
      title: t('Пароль вещания'),
      ready: live.passwordAccepted,
      text: live.passwordAccepted
        ? t('Пароль принят')
        : live.password
          ? t('Пароль введён; проверяется при подключении LIVE.')
          : t('Введите пароль вещания'),
    },
    {
      title: t('Связь с сервером'),
      ready: networkOk,
      text:
        live.networkState === 'checking'
          ? t('Проверяем связь…')
          : n
            ? networkOk
              ? t('Сервер доступен')
              : t('Проверьте интернет и повторите проверку')
            : press,
    },
    {
      title: t('Подготовка звука'),
      ready: encoderOk,
      text:
        live.encoderState === 'checking'
          ? t('Проверяем звук…')
          : encoderOk
            ? t('Звук готов к передаче')
            : live.encoderState === 'error'
              ? t('Не удалось подготовить звук. Повторите проверку.')
              : press,
    },
    {
      title: t('Плейлист'),
      ready: host.playlistReady,
      text: host.playlistReady
        ? t('Музыка добавлена. Проверьте звучание перед эфиром.')
        : t('Плейлист пуст — можно вести разговорный эфир.'),
    },
  ];
}

export function LiveSettingsDialog({ live, host }: { live: LiveController; host: LiveHost }) {
  const { t } = useUiLanguage();
  const state = host.broadcast.state;
  const locked = state === 'connecting' || state === 'live' || state === 'reconnecting';
  const serverLocked = !(state === 'idle' || state === 'failed');
  const verified = live.checkState === 'verified';
  const checkErrorText = live.checkError
    ? isStationFetchFailure(live.checkError)
      ? t(
          'Не удалось получить данные станции. Проверьте подключение к интернету и повторите проверку. Это не означает, что пароль неверен.',
        )
      : liveErrorDisplay(live.checkError, t)
    : null;
  const fallbackItems = host.library.filter((m) => m.nativePath && m.availability !== 'missing');
  const session = live.session;
  const setSession = (patch: Partial<typeof session>) => live.setSession({ ...session, ...patch });
  const delays = [...new Set([...SILENCE_DELAYS, session.silenceDurationSeconds])].sort((a, b) => a - b);
  const thresholds = [...new Set([...SILENCE_THRESHOLDS, session.silenceThresholdDb])].sort((a, b) => a - b);
  const desktopLogin = host.desktop && /^[A-Za-z0-9_-]{1,64}$/.test(live.login.trim());

  const exportDiagnostics = async () => {
    if (!host.desktop) {
      host.showError(t('Экспорт LIVE-диагностики доступен в Windows-приложении.'));
      return;
    }
    const now = new Date();
    const path = await saveDialog({
      title: t('Экспорт LIVE-диагностики'),
      defaultPath: liveDiagnosticsFileName(now),
      filters: [{ name: 'JSON', extensions: ['json'] }],
    }).catch(() => null);
    if (!path) return;
    const contents = buildLiveDiagnostics({
      now,
      connectionState: live.connection,
      stationLogin: live.login,
      preferences: live.prefs,
      network: live.network,
      encoder: live.encoder,
      broadcast: host.broadcast,
      events: live.events,
      password: live.password,
    });
    try {
      await invoke('write_project_file', { path, contents });
      live.addLiveEvent(
        'success',
        'DIAGNOSTICS_EXPORTED',
        'Диагностика экспортирована без пароля, API-ключа и токенов',
      );
    } catch (e) {
      host.showError(t('Не удалось экспортировать диагностику: {0}', { 0: String(e) }));
    }
  };

  return (
    <StudioDialog
      id="live-settings"
      className="live-settings-dialog"
      title={t('Настройки эфира')}
      subtitle={t('Ваша станция, пароль вещания и качество звука')}
      icon={<Radio size={18} />}
      onClose={live.cancelSettings}
      actions={
        <>
          <button type="button" className="secondary" onClick={live.cancelSettings}>
            {t('Отмена')}
          </button>
          <button
            type="button"
            className="primary"
            disabled={live.checkState === 'loading' || live.passwordLoading}
            onClick={() => void live.saveLiveSettings()}
          >
            {t('Сохранить')}
          </button>
        </>
      }
    >
      {state === 'failed' && host.broadcast.lastError && (
        <p className="live-error" role="alert">
          {liveErrorDisplay(host.broadcast.lastError, t)}
        </p>
      )}
      <div className="live-session-grid">
        <label>
          <span>{t('Логин радиостанции')}</span>
          <input
            name="station-login"
            value={live.login}
            disabled={locked}
            placeholder={t('Логин из панели Velvicast')}
            autoComplete="off"
            onChange={(e) => live.setLogin(e.target.value)}
            onBlur={live.settleLogin}
          />
        </label>
        <label>
          <span>{t('Пароль вещания')}</span>
          <input
            name="station-password"
            type="password"
            value={live.password}
            disabled={locked}
            placeholder={t('Пароль DJ для LIVE-вещания')}
            autoComplete="off"
            onChange={(e) => live.setPassword(e.target.value)}
          />
        </label>
      </div>
      <label className="cart-checkbox">
        <input
          type="checkbox"
          checked={live.rememberPassword}
          onChange={(e) => live.setRememberPassword(e.target.checked)}
        />
        <span>{t('Запомнить пароль')}</span>
      </label>
      {live.passwordLoading && <p className="recording-note">{t('Загрузка сохранённого пароля…')}</p>}
      {live.passwordError && (
        <p className="live-error" role="alert">
          {live.passwordError}
        </p>
      )}
      <label className="live-select-row">
        <span>{t('Сервер вещания')}</span>
        <select
          value={live.prefs.server}
          disabled={serverLocked}
          onChange={(e) => live.setServer(e.target.value as LiveServer)}
        >
          <option value="live1">{t('Live 1 — для всех стран')}</option>
          <option value="live2">{t('Live 2 — только для вещания с территории РФ')}</option>
        </select>
      </label>
      <div className="station-verification">
        <button type="button" className="secondary" onClick={() => void live.verifyStation()}>
          {t('Проверить станцию')}
        </button>
        <span>
          {verified
            ? t('{0} · станция найдена', { 0: live.profile?.title ?? live.stationName })
            : t('Проверьте станцию перед первым эфиром')}
        </span>
        <span className="password-check">
          {live.passwordAccepted
            ? t('✓ Пароль принят · LIVE подключён')
            : t('Пароль проверяется при подключении LIVE.')}
        </span>
        {checkErrorText && (
          <p className="live-error" role="alert">
            {checkErrorText}
          </p>
        )}
      </div>
      <label className="live-select-row">
        <span>{t('Качество звука')}</span>
        <select
          value={live.chosenProfile.bitrateKbps}
          disabled={live.offered.length === 0}
          onChange={(e) => live.setBitrate(Number(e.target.value))}
        >
          {live.offered.length === 0 && (
            <option value={live.chosenProfile.bitrateKbps}>{t('Сначала проверьте станцию')}</option>
          )}
          {live.offered.map((p) => (
            <option key={p.id} value={p.bitrateKbps}>
              {profileText(p)}
            </option>
          ))}
        </select>
      </label>
      <label className="live-select-row">
        <span>{t('Название текущего трека')}</span>
        <select
          value={
            live.prefs.metadataMode === 'custom' || live.prefs.metadataMode === 'disabled'
              ? live.prefs.metadataMode
              : 'artist-title'
          }
          onChange={(e) => live.setPrefs({ ...live.prefs, metadataMode: e.target.value as MetadataMode })}
        >
          <option value="artist-title">{t('Исполнитель — название')}</option>
          <option value="custom">{t('Свой текст / название передачи')}</option>
          <option value="disabled">{t('Не отправлять')}</option>
        </select>
      </label>
      {live.prefs.metadataMode === 'custom' && (
        <label className="live-select-row">
          <span>{t('Текст для слушателей')}</span>
          <input
            maxLength={160}
            value={live.prefs.customMetadata}
            placeholder={t('Название передачи')}
            onChange={(e) => live.setPrefs({ ...live.prefs, customMetadata: e.target.value })}
          />
        </label>
      )}
      <p className="recording-note">
        {t('Предпросмотр: ')}
        {live.metadata || t('ничего не отправляется')}
      </p>
      <label className="cart-checkbox live-aircheck-option">
        <input
          type="checkbox"
          checked={live.prefs.automaticAircheck}
          onChange={(e) => live.setPrefs({ ...live.prefs, automaticAircheck: e.target.checked })}
        />
        <span>{t('Предлагать запись при подключении LIVE')}</span>
      </label>
      <section className="live-readiness">
        <h3>{t('Готовность к эфиру')}</h3>
        <ul>
          {readinessRows(live, host, t).map((row) => (
            <li key={row.title} data-ready={row.ready}>
              <strong>{row.title}</strong>
              <span>{row.text}</span>
            </li>
          ))}
        </ul>
        <button
          type="button"
          className="secondary"
          disabled={!host.desktop || live.readinessRunning}
          onClick={() => void live.runReadinessCheck()}
        >
          {t('Проверить готовность')}
        </button>
      </section>
      <details className="live-notes">
        <summary>{t('Заметки ведущего и контроль тишины')}</summary>
        <div className="live-session-fields">
          <label>
            <span>{t('Ведущий')}</span>
            <input
              value={session.presenterName}
              maxLength={80}
              onChange={(e) => setSession({ presenterName: e.target.value })}
            />
          </label>
          <label>
            <span>{t('Название передачи')}</span>
            <input
              value={session.showTitle}
              maxLength={120}
              onChange={(e) => setSession({ showTitle: e.target.value })}
            />
          </label>
          <label>
            <span>{t('Заметки')}</span>
            <textarea
              value={session.operatorNotes}
              maxLength={4000}
              onChange={(e) => setSession({ operatorNotes: e.target.value })}
            />
          </label>
          <label>
            <span>{t('Тишина дольше, сек.')}</span>
            <select
              name="silence-delay"
              value={session.silenceDurationSeconds}
              onChange={(e) => setSession({ silenceDurationSeconds: Number(e.target.value) })}
            >
              {delays.map((d) => (
                <option key={d} value={d}>
                  {d}
                </option>
              ))}
            </select>
          </label>
          <label>
            <span>{t('Порог тишины, dBFS')}</span>
            <select
              value={session.silenceThresholdDb}
              onChange={(e) => setSession({ silenceThresholdDb: Number(e.target.value) })}
            >
              {thresholds.map((d) => (
                <option key={d} value={d}>
                  {d}
                </option>
              ))}
            </select>
          </label>
          <label>
            <span>{t('Действие при тишине')}</span>
            <select
              name="silence-action"
              value={session.fallbackMode}
              onChange={(e) => setSession({ fallbackMode: e.target.value as FallbackMode })}
            >
              <option value="warn">{t('Только предупредить')}</option>
              <option value="play-fallback">{t('Запустить резервный трек')}</option>
              <option value="stop">{t('Плавно остановить мастер')}</option>
            </select>
          </label>
          {session.fallbackMode === 'play-fallback' && (
            <label className="live-fallback">
              <span>{t('Резервный трек')}</span>
              <select
                name="fallback-track"
                value={session.fallbackMediaId}
                onChange={(e) => setSession({ fallbackMediaId: e.target.value })}
              >
                <option value="">{t('Не выбран')}</option>
                {fallbackItems.map((m) => (
                  <option key={m.id} value={m.id}>
                    {m.artist} — {m.title}
                  </option>
                ))}
              </select>
            </label>
          )}
        </div>
      </details>
      <section className="network-probe">
        <h3>{t('Если возникают проблемы со связью')}</h3>
        <div className="live-network-result">
          <button
            type="button"
            className="secondary"
            disabled={!desktopLogin}
            onClick={() => void live.runNetworkCheck()}
          >
            {t('Проверить связь')}
          </button>
          <span>
            {live.network
              ? live.network.dnsOk && live.network.tcpOk && live.network.httpsOk
                ? t('Сервер доступен')
                : t('Не удалось связаться с сервером')
              : t('Безопасная проверка без выхода в эфир')}
          </span>
          <small>
            {live.network?.error
              ? liveErrorDisplay(live.network.error, t)
              : t('Пароль не отправляется, существующий эфир не прерывается')}
          </small>
        </div>
        <div className="route-diagnostics-open">
          <button
            type="button"
            className="secondary"
            onClick={() => {
              live.cancelSettings();
              host.openRouteProbe();
            }}
          >
            {t('Длительная проверка связи')}
          </button>
          <button type="button" className="secondary" onClick={() => void exportDiagnostics()}>
            {t('Сохранить отчёт для поддержки')}
          </button>
        </div>
      </section>
    </StudioDialog>
  );
}
