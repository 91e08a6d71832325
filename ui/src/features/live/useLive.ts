// The LIVE panel's state and operations: station login and password, the station's public profile,
// the readiness checks, starting and stopping the broadcast with its confirmation, the event log, the
// metadata pushed on change, clipping and the silence watchdog with its fallback.
// Contract: LiveHost, LiveController, useLiveController, StudioMode, CheckState.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { invoke } from '../../platform/shell';
import type {
  AudioStatus,
  BroadcastStatus,
  EncoderSelfTestResult,
  LiveServer,
  RouteDiagnostic,
} from '../../platform/commands.generated';
import type { MediaItem } from '../library/mediaItem';
import {
  BROADCAST_PREFERENCES_KEY,
  LIVE_SESSION_PREFERENCES_KEY,
  STATION_LOGIN_KEY,
  isSilent,
  isValidStationLogin,
  liveServerAddress,
  metadataText,
  profileText,
  readBroadcastPreferences,
  readLiveSessionPreferences,
  validateBroadcastPreferences,
  type BroadcastPreferences,
  type LiveProfile,
  type LiveSessionPreferences,
} from './broadcastPreferences';
import { liveErrorDisplay } from './liveErrors';
import { registerLiveStart } from './liveStart';
import {
  LIVE_EVENT_LOG_KEY,
  LIVE_NETWORK_HISTORY_KEY,
  makeLiveEvent,
  prependLiveEvent,
  prependNetworkHistory,
  readLiveEvents,
  readNetworkHistory,
  type ConnectionState,
  type LiveEvent,
  type LiveEventLevel,
} from './liveLog';
import { formatBytes } from './scrub';
import { useSettledText } from './settledText';
import { IDLE_ALARM, stepSilenceWatchdog, type SilenceAlarm } from './silenceWatchdog';
import {
  chooseLiveProfile,
  fetchStationProfile,
  offeredLiveProfiles,
  type PublicStationProfile,
} from './stationProfile';
import { t } from '../../i18n/language';

export type StudioMode = 'idle' | 'connecting' | 'live';
export type CheckState = 'idle' | 'loading' | 'verified' | 'error';
type RunState = 'idle' | 'checking' | 'complete' | 'ready' | 'error';

export interface LiveHost {
  desktop: boolean;
  broadcast: BroadcastStatus;
  audio: AudioStatus;
  now: number;
  // The media whose title goes to the listeners (current track or loop, else the library selection).
  metadataMedia: Pick<MediaItem, 'artist' | 'title'> | null;
  library: readonly MediaItem[];
  playlistReady: boolean;
  maintenance: boolean;
  recording: boolean;
  showError(text: string): void;
  clearError(): void;
  cancelPlan(): void;
  recordPlay(media: MediaItem, kind: 'track', source: string): void;
  offerRecording(): void;
  openRouteProbe(): void;
  // The verified station profile's title (or the login when it has none), for the project.
  onStationName(name: string): void;
  // Whether the LIVE settings dialog is open, held by the main window, and its change.
  settingsOpen: boolean;
  onSettingsOpen(open: boolean): void;
  storage?: Storage;
}

interface Identity {
  login: string;
  password: string;
  server: LiveServer;
  bitrateKbps: number;
}

const sameIdentity = (a: Identity, b: Identity) =>
  a.login === b.login && a.password === b.password && a.server === b.server && a.bitrateKbps === b.bitrateKbps;

const errorText = (e: unknown) => (e instanceof Error ? e.message : typeof e === 'string' ? e : String(e));

function readText(storage: Storage, key: string): string | null {
  try {
    return storage.getItem(key);
  } catch {
    return null;
  }
}

function writeText(storage: Storage, key: string, value: string): void {
  try {
    storage.setItem(key, value);
  } catch {
    // A full storage keeps the previous value; the studio goes on with the one in memory.
  }
}

export function useLiveController(host: LiveHost) {
  const storage = host.storage ?? window.localStorage;
  const [storedLogin, setStoredLogin] = useState(() => readText(storage, STATION_LOGIN_KEY) ?? '');
  const [login, setLoginState] = useState(storedLogin);
  const [prefs, setPrefsState] = useState<BroadcastPreferences>(() =>
    readBroadcastPreferences(readText(storage, BROADCAST_PREFERENCES_KEY), readText(storage, STATION_LOGIN_KEY)),
  );
  const [session, setSessionState] = useState<LiveSessionPreferences>(() =>
    readLiveSessionPreferences(readText(storage, LIVE_SESSION_PREFERENCES_KEY)),
  );
  const [password, setPasswordState] = useState('');
  const [passwordSaved, setPasswordSaved] = useState(false);
  const [rememberPassword, setRememberPassword] = useState(true);
  const [passwordLoading, setPasswordLoading] = useState(false);
  const [passwordError, setPasswordError] = useState<string | null>(null);
  const [profile, setProfile] = useState<PublicStationProfile | null>(null);
  const [stationName, setStationName] = useState('');
  const [checkState, setCheckState] = useState<CheckState>(() => (storedLogin.trim() ? 'loading' : 'idle'));
  const [checkError, setCheckError] = useState<string | null>(null);
  const [connection, setConnection] = useState<ConnectionState>('not-configured');
  const [networkState, setNetworkState] = useState<RunState>('idle');
  const [network, setNetwork] = useState<RouteDiagnostic | null>(null);
  const [encoderState, setEncoderState] = useState<RunState>('idle');
  const [encoder, setEncoder] = useState<EncoderSelfTestResult | null>(null);
  const [readinessRunning, setReadinessRunning] = useState(false);
  const [mode, setMode] = useState<StudioMode>('idle');
  const [startPending, setStartPending] = useState(false);
  const [events, setEvents] = useState<LiveEvent[]>(() => readLiveEvents(readText(storage, LIVE_EVENT_LOG_KEY)));
  const [networkHistory, setNetworkHistory] = useState(() =>
    readNetworkHistory(readText(storage, LIVE_NETWORK_HISTORY_KEY)),
  );
  const [silenceNotice, setSilenceNotice] = useState(false);
  // Whether the settings dialog is open is the main window's: its studio action opens it.
  const settingsOpen = host.settingsOpen;
  const settingsHost = useRef(host);
  settingsHost.current = host;
  const setSettingsOpen = useCallback((open: boolean) => settingsHost.current.onSettingsOpen(open), []);
  const [confirming, setConfirming] = useState<((ok: boolean) => void) | null>(null);
  const [dismissedError, setDismissedError] = useState<string | null>(null);

  // Values read by the running operations, always the latest render's.
  const live = useRef({ host, login, password, prefs, session, profile, checkState, mode, encoder });
  live.current = { host, login, password, prefs, session, profile, checkState, mode, encoder };

  const offered = useMemo(() => (profile ? offeredLiveProfiles(profile) : []), [profile]);
  const chosenProfile: LiveProfile = useMemo(
    () => chooseLiveProfile(offered, prefs.profile.bitrateKbps) ?? prefs.profile,
    [offered, prefs.profile],
  );
  const chosenRef = useRef(chosenProfile);
  chosenRef.current = chosenProfile;

  const setPrefs = useCallback(
    (next: BroadcastPreferences) => {
      setPrefsState(next);
      writeText(storage, BROADCAST_PREFERENCES_KEY, JSON.stringify(next));
    },
    [storage],
  );
  const setSession = useCallback(
    (next: LiveSessionPreferences) => {
      setSessionState(next);
      writeText(storage, LIVE_SESSION_PREFERENCES_KEY, JSON.stringify(next));
    },
    [storage],
  );

  // Whenever a station profile and its bitrates exist, the preferences follow the login and the choice.
  useEffect(() => {
    if (!profile || offered.length === 0) return;
    const trimmed = login.trim();
    if (prefs.stationLogin === trimmed && prefs.profile.bitrateKbps === chosenProfile.bitrateKbps) return;
    setPrefs({ ...prefs, stationLogin: trimmed, profile: chosenProfile });
  }, [profile, offered, login, chosenProfile, prefs, setPrefs]);

  const addLiveEvent = useCallback(
    (level: LiveEventLevel, code: string, message: string) => {
      const event = makeLiveEvent(level, code, message, [live.current.password]);
      setEvents((log) => {
        const next = prependLiveEvent(log, event);
        writeText(storage, LIVE_EVENT_LOG_KEY, JSON.stringify(next));
        return next;
      });
    },
    [storage],
  );

  // ---- station profile ---------------------------------------------------------------------------
  const verifySeq = useRef(0);
  const applyProfile = useCallback((p: PublicStationProfile, forLogin: string) => {
    setProfile(p);
    setStationName(p.title.trim() || forLogin.trim());
  }, []);

  const verifyStation = useCallback(async (): Promise<boolean> => {
    const seq = ++verifySeq.current;
    const forLogin = live.current.login.trim();
    if (!isValidStationLogin(forLogin)) {
      setCheckState('error');
      setCheckError('Введите корректный логин станции: буквы, цифры, дефис или подчёркивание.');
      return false;
    }
    setCheckState('loading');
    setCheckError(null);
    try {
      const p = await fetchStationProfile(forLogin);
      if (seq !== verifySeq.current || live.current.login.trim() !== forLogin) return false;
      applyProfile(p, forLogin);
      setCheckState('verified');
      addLiveEvent('success', 'STATION_VERIFIED', `Публичный профиль станции ${forLogin} подтверждён`);
      return true;
    } catch (e) {
      if (seq !== verifySeq.current || live.current.login.trim() !== forLogin) return false;
      setProfile(null);
      setCheckState('error');
      setCheckError(errorText(e));
      addLiveEvent('error', 'STATION_VERIFY_FAILED', errorText(e));
      return false;
    }
  }, [addLiveEvent, applyProfile]);

  // At start, the stored login's profile decides the check state.
  useEffect(() => {
    const first = storedLogin.trim();
    if (!first) return;
    fetchStationProfile(first).then(
      (p) => {
        if (live.current.login.trim() !== first) return;
        applyProfile(p, first);
        setCheckState('verified');
      },
      (e) => {
        if (live.current.login.trim() !== first) return;
        setCheckState('error');
        setCheckError(errorText(e));
      },
    );
    // Only once, for the login stored at start.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Polling: every 15 s while live, else every 60 s; and every 15 s while verified. The login counts
  // once the presenter has paused typing or left the field.
  const { settled: settledLogin, settle: settleLogin } = useSettledText(login);
  const trimmedLogin = settledLogin.trim();
  useEffect(() => {
    if (!isValidStationLogin(trimmedLogin)) return;
    let stopped = false;
    const read = () =>
      fetchStationProfile(trimmedLogin).then(
        (p) => !stopped && live.current.login.trim() === trimmedLogin && applyProfile(p, trimmedLogin),
        () => undefined,
      );
    void read();
    const timer = window.setInterval(read, mode === 'live' ? 15_000 : 60_000);
    return () => {
      stopped = true;
      window.clearInterval(timer);
    };
  }, [trimmedLogin, mode, applyProfile]);
  useEffect(() => {
    if (checkState !== 'verified' || !trimmedLogin) return;
    const timer = window.setInterval(() => {
      fetchStationProfile(trimmedLogin).then(
        (p) => live.current.login.trim() === trimmedLogin && applyProfile(p, trimmedLogin),
        () => undefined,
      );
    }, 15_000);
    return () => window.clearInterval(timer);
  }, [checkState, trimmedLogin, applyProfile]);

  // ---- password ----------------------------------------------------------------------------------
  const passwordSeq = useRef(0);
  useEffect(() => {
    if (!host.desktop || !trimmedLogin) return;
    const seq = ++passwordSeq.current;
    setPasswordLoading(true);
    setPasswordError(null);
    invoke('station_password_read', { login: trimmedLogin, server: prefs.server }).then(
      (stored) => {
        if (seq !== passwordSeq.current) return;
        setPasswordState(stored ?? '');
        setPasswordSaved(true);
        setPasswordLoading(false);
      },
      (e) => {
        if (seq !== passwordSeq.current) return;
        setPasswordError(errorText(e));
        setPasswordLoading(false);
      },
    );
  }, [host.desktop, trimmedLogin, prefs.server]);

  // ---- checks ------------------------------------------------------------------------------------
  const generation = useRef(0);
  const currentIdentity = (): Identity => ({
    login: live.current.login.trim(),
    password: live.current.password,
    server: live.current.prefs.server,
    bitrateKbps: chosenRef.current.bitrateKbps,
  });
  const beginCheck = () => ({ generation: generation.current, identity: currentIdentity() });
  const isCurrent = (check: { generation: number; identity: Identity }) =>
    check.generation === generation.current &&
    sameIdentity(check.identity, currentIdentity()) &&
    !live.current.host.maintenance;
  const cancelCheck = () => {
    generation.current += 1;
  };

  const runNetworkCheck = useCallback(async () => {
    if (!live.current.host.desktop) {
      setNetworkState('error');
      setConnection('blocked');
      addLiveEvent('warning', 'NETWORK_DESKTOP_REQUIRED', 'Сетевая диагностика доступна в Windows EXE');
      return;
    }
    const forLogin = live.current.login.trim();
    if (!isValidStationLogin(forLogin)) {
      setNetworkState('error');
      setConnection('not-configured');
      addLiveEvent('error', 'NETWORK_LOGIN_INVALID', 'Диагностика не запущена: некорректный логин станции');
      return;
    }
    const server = live.current.prefs.server;
    setNetworkState('checking');
    setConnection('checking');
    addLiveEvent('info', 'NETWORK_CHECK_STARTED', `Проверка ${liveServerAddress(forLogin, server)}`);
    try {
      const result = await invoke('velvicast_network_diagnostics', { stationLogin: forLogin, server });
      setNetwork(result);
      setNetworkHistory((h) => {
        const next = prependNetworkHistory(h, result);
        writeText(storage, LIVE_NETWORK_HISTORY_KEY, JSON.stringify(next));
        return next;
      });
      setNetworkState('complete');
      if (result.dnsOk && result.tcpOk && result.httpsOk) {
        setConnection('ready');
        addLiveEvent(
          'success',
          'NETWORK_READY',
          `LIVE-сервер доступен · TCP ${result.tcpLatencyMs ?? 0} мс · HTTPS ${result.httpsLatencyMs ?? 0} мс`,
        );
      } else {
        setConnection('blocked');
        addLiveEvent('warning', 'NETWORK_PARTIAL', result.error || 'Часть сетевых проверок не пройдена');
      }
    } catch (e) {
      setNetworkState('error');
      setConnection('blocked');
      addLiveEvent('error', 'NETWORK_CHECK_FAILED', errorText(e));
    }
  }, [addLiveEvent, storage]);

  const runEncoderSelfTest = useCallback(async (): Promise<EncoderSelfTestResult | null> => {
    if (!live.current.host.desktop) return null;
    const bitrateKbps = chosenRef.current.bitrateKbps;
    setEncoderState('checking');
    try {
      const result = await invoke('broadcast_encoder_self_test', { bitrateKbps });
      setEncoder(result);
      setEncoderState('ready');
      addLiveEvent(
        'success',
        'MP3_ENCODER_READY',
        `${result.encoderVersion} · MP3 ${result.bitrateKbps} кбит/с · тест ${result.encodedBytes} байт`,
      );
      return result;
    } catch (e) {
      setEncoder(null);
      setEncoderState('error');
      addLiveEvent('error', 'MP3_ENCODER_FAILED', errorText(e));
      return null;
    }
  }, [addLiveEvent]);

  const readinessRef = useRef(false);
  const runReadinessCheck = useCallback(async () => {
    if (!live.current.host.desktop || readinessRef.current) return;
    readinessRef.current = true;
    setReadinessRunning(true);
    try {
      await Promise.all([verifyStation(), runNetworkCheck(), runEncoderSelfTest()]);
    } finally {
      readinessRef.current = false;
      setReadinessRunning(false);
    }
  }, [verifyStation, runNetworkCheck, runEncoderSelfTest]);

  // ---- start and stop ----------------------------------------------------------------------------
  const startPromise = useRef<Promise<void> | null>(null);
  const stopRunning = useRef(false);
  const warningConfirmed = useRef(false);
  const lastIdentity = useRef<{ login: string; password: string; server: LiveServer } | null>(null);
  const liveStartTime = useRef<number | null>(null);
  const pendingFlag = useRef(false);
  // The pending start has sent `broadcast_start`: cancelling it must stop the broadcast.
  const startSent = useRef(false);
  const answerConfirmation = useRef<((ok: boolean) => void) | null>(null);

  const askConfirmation = () =>
    new Promise<boolean>((resolve) => {
      const answer = (ok: boolean) => {
        answerConfirmation.current = null;
        setConfirming(null);
        resolve(ok);
      };
      answerConfirmation.current = answer;
      setConfirming(() => answer);
    });

  const stopLive = useCallback(async () => {
    if (stopRunning.current) return;
    stopRunning.current = true;
    cancelCheck();
    try {
      const pending = startPromise.current;
      if (pending) {
        await pending.catch(() => undefined);
        await invoke('broadcast_stop').catch(() => undefined);
      }
      const status = await invoke('broadcast_stop');
      setMode('idle');
      liveStartTime.current = null;
      setSilenceNotice(false);
      addLiveEvent(
        'success',
        'LIVE_STOPPED',
        `Передача остановлена · отправлено ${formatBytes(status.bytesSent, 'en')}`,
      );
      live.current.host.clearError();
    } catch (e) {
      live.current.host.showError(liveErrorDisplay(e, t));
      addLiveEvent('error', 'LIVE_STOP_FAILED', errorText(e));
    } finally {
      stopRunning.current = false;
    }
  }, [addLiveEvent]);

  const startLive = async () => {
    const check = beginCheck();
    const h = live.current.host;
    const chosen = chosenRef.current;
    const startPrefs: BroadcastPreferences = {
      ...live.current.prefs,
      stationLogin: check.identity.login,
      profile: chosen,
    };
    const blocked = validateBroadcastPreferences(startPrefs).find((i) => i.level === 'blocked');
    if (blocked) {
      h.showError(t(blocked.message));
      setSettingsOpen(true);
      return;
    }
    if (!check.identity.password) {
      h.showError(t('Введите пароль DJ для LIVE-вещания в настройках станции.'));
      setSettingsOpen(true);
      return;
    }
    const tested = live.current.encoder;
    const selfTest = tested && tested.bitrateKbps === chosen.bitrateKbps ? tested : await runEncoderSelfTest();
    if (!isCurrent(check)) return;
    if (!selfTest) {
      h.showError(t('Нативный MP3-кодировщик не прошёл самопроверку.'));
      setSettingsOpen(true);
      return;
    }
    if (!warningConfirmed.current) {
      if (!(await askConfirmation())) return;
      warningConfirmed.current = true;
    }
    if (!isCurrent(check)) return;
    setSilenceNotice(false);
    liveStartTime.current = Date.now();
    setMode('connecting');
    lastIdentity.current = {
      login: check.identity.login,
      password: check.identity.password,
      server: check.identity.server,
    };
    const p = live.current.prefs;
    startSent.current = true;
    try {
      const status = await invoke('broadcast_start', {
        config: {
          stationLogin: check.identity.login,
          server: check.identity.server,
          password: check.identity.password,
          bitrateKbps: chosen.bitrateKbps,
          reconnectEnabled: p.reconnectEnabled,
          reconnectInitialSeconds: p.reconnectInitialSeconds,
          reconnectMaximumSeconds: p.reconnectMaximumSeconds,
          metadata: metadataText(live.current.host.metadataMedia, p.metadataMode, p.customMetadata),
          allowUnencryptedLegacy: true,
        },
      });
      if (!isCurrent(check)) return;
      addLiveEvent(
        'info',
        'LIVE_CONNECTING',
        `Подключение к ${status.target ?? liveServerAddress(check.identity.login, check.identity.server)} · MP3 ${chosen.bitrateKbps} кбит/с`,
      );
      if (p.automaticAircheck && !live.current.host.recording) aircheck.current = true;
      live.current.host.clearError();
    } catch (e) {
      if (!isCurrent(check)) return;
      setMode('idle');
      live.current.host.showError(liveErrorDisplay(e, t));
      addLiveEvent('error', 'LIVE_START_FAILED', errorText(e));
    }
  };

  const aircheck = useRef(false);

  const toggleLive = useCallback(async () => {
    const h = live.current.host;
    if (stopRunning.current) return;
    if (!h.desktop) {
      h.showError(t('Настоящее LIVE-вещание доступно в Windows EXE.'));
      return;
    }
    if (pendingFlag.current) {
      await stopLive();
      return;
    }
    if (h.maintenance || passwordLoadingRef.current) return;
    const state = h.broadcast.state;
    if (state !== 'idle' && state !== 'failed') {
      await stopLive();
      return;
    }
    pendingFlag.current = true;
    startSent.current = false;
    setStartPending(true);
    const run = startLive();
    startPromise.current = run;
    try {
      await run;
    } finally {
      startPromise.current = null;
      pendingFlag.current = false;
      setStartPending(false);
    }
    // startLive reads the latest values through refs.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [stopLive]);

  const passwordLoadingRef = useRef(false);
  passwordLoadingRef.current = passwordLoading;

  // The maintenance before a backup cancels a pending start: its checks stop at the next step, an open
  // confirmation is answered "no", and a start already sent is stopped once it has answered.
  useEffect(
    () =>
      registerLiveStart({
        pending: () => pendingFlag.current,
        cancel: async () => {
          if (!pendingFlag.current) return;
          cancelCheck();
          answerConfirmation.current?.(false);
          await startPromise.current?.catch(() => undefined);
          if (startSent.current) {
            startSent.current = false;
            await invoke('broadcast_stop');
          }
        },
      }),
    [],
  );

  // Editing the identity while a start is pending stops it.
  const stopIfPending = () => {
    if (pendingFlag.current) void stopLive();
  };
  const setLogin = (value: string) => {
    stopIfPending();
    setLoginState(value);
    setProfile(null);
    setCheckState('idle');
    setCheckError(null);
    setNetwork(null);
    setConnection('not-configured');
  };
  const setPassword = (value: string) => {
    stopIfPending();
    // A stored password still being read must not replace what the presenter types.
    passwordSeq.current += 1;
    setPasswordLoading(false);
    setPasswordState(value);
    setPasswordSaved(false);
  };
  const setServer = (server: LiveServer) => {
    stopIfPending();
    setNetwork(null);
    setPrefs({ ...live.current.prefs, server });
  };
  const setBitrate = (bitrateKbps: number) => {
    stopIfPending();
    const picked = offered.find((o) => o.bitrateKbps === bitrateKbps);
    if (picked) setPrefs({ ...live.current.prefs, profile: picked });
  };

  const saveLiveSettings = useCallback(async () => {
    const verified = live.current.checkState === 'verified' || (await verifyStation());
    if (!verified) return;
    const trimmed = live.current.login.trim();
    if (live.current.host.desktop) {
      const sent = rememberPassword && live.current.password ? live.current.password : null;
      try {
        await invoke('station_password_save', { login: trimmed, server: live.current.prefs.server, password: sent });
        setPasswordSaved(sent !== null);
      } catch (e) {
        setPasswordError(errorText(e));
        return;
      }
    }
    writeText(storage, STATION_LOGIN_KEY, trimmed);
    setStoredLogin(trimmed);
    const profileNow = chosenRef.current;
    setPrefs({ ...live.current.prefs, stationLogin: trimmed, profile: profileNow });
    addLiveEvent('success', 'PROFILE_SAVED', `Профиль сохранён · ${profileText(profileNow, 'ru')}`);
    setSettingsOpen(false);
  }, [verifyStation, rememberPassword, storage, setPrefs, addLiveEvent]);

  // ---- broadcast state to mode -------------------------------------------------------------------
  const previousState = useRef(host.broadcast.state);
  useEffect(() => {
    const prev = previousState.current;
    const state = host.broadcast.state;
    if (prev === state) return;
    previousState.current = state;
    if (state === 'live') {
      setMode('live');
      setConnection('ready');
      setDismissedError(null);
      addLiveEvent(
        'success',
        'LIVE_STARTED',
        `Эфир подключён · ${host.broadcast.codec.toUpperCase()} ${host.broadcast.bitrateKbps} кбит/с`,
      );
      if (aircheck.current) {
        aircheck.current = false;
        if (!live.current.host.recording) live.current.host.offerRecording();
      }
    } else if (state === 'connecting' || state === 'reconnecting') {
      setMode('connecting');
      setConnection('checking');
      if (state === 'reconnecting')
        addLiveEvent(
          'warning',
          'LIVE_RECONNECTING',
          host.broadcast.lastError || 'Соединение потеряно; выполняется переподключение',
        );
    } else if (state === 'failed') {
      setMode('idle');
      setConnection('blocked');
      aircheck.current = false;
      addLiveEvent('error', 'LIVE_FAILED', host.broadcast.lastError || 'LIVE-передача остановлена из-за ошибки');
    } else if (state === 'idle') {
      aircheck.current = false;
      setDismissedError(null);
      if (prev === 'live' || prev === 'connecting' || prev === 'reconnecting') setMode('idle');
    }
  }, [host.broadcast, addLiveEvent]);

  // ---- metadata ----------------------------------------------------------------------------------
  const metadata = metadataText(host.metadataMedia, prefs.metadataMode, prefs.customMetadata);
  const onAir = ['connecting', 'live', 'reconnecting'].includes(host.broadcast.state);
  useEffect(() => {
    if (!host.desktop || !onAir) return;
    invoke('broadcast_update_metadata', { metadata }).catch(() => undefined);
  }, [host.desktop, onAir, metadata, host.broadcast.state]);

  // ---- clipping ----------------------------------------------------------------------------------
  const lastClip = useRef<number | null>(null);
  const wasClipping = useRef(false);
  useEffect(() => {
    const clipping = host.audio.masterClipping;
    if (clipping && !wasClipping.current) {
      const nowMs = Date.now();
      if (lastClip.current === null || nowMs - lastClip.current >= 10_000) {
        lastClip.current = nowMs;
        addLiveEvent('warning', 'MASTER_CLIPPING', 'Зафиксирован пик после лимитера; снизьте общую громкость');
      }
    }
    wasClipping.current = clipping;
  }, [host.audio.masterClipping, addLiveEvent]);

  // ---- silence watchdog --------------------------------------------------------------------------
  const alarm = useRef<SilenceAlarm>(IDLE_ALARM);
  useEffect(() => {
    const s = live.current.session;
    const step = stepSilenceWatchdog(alarm.current, {
      live: mode === 'live',
      silent: isSilent(host.audio.masterLeftLevel, host.audio.masterRightLevel, s.silenceThresholdDb),
      nowMs: Date.now(),
      durationSeconds: s.silenceDurationSeconds,
      fallbackMode: s.fallbackMode,
      desktop: host.desktop,
    });
    alarm.current = step.alarm;
    if (!step.alarm.noticeShown) setSilenceNotice(false);
    if (step.restored) addLiveEvent('success', 'MASTER_SIGNAL_RESTORED', 'Сигнал мастер-шины восстановлен');
    if (step.raised) {
      setSilenceNotice(true);
      addLiveEvent(
        'error',
        'SILENCE_WATCHDOG',
        `Тишина ниже ${s.silenceThresholdDb} dBFS дольше ${s.silenceDurationSeconds} сек.`,
      );
    }
    const h = live.current.host;
    if (step.fallback === 'stop') {
      h.cancelPlan();
      invoke('audio_fade_stop', { durationMs: 1500 }).catch((e) => h.showError(errorText(e)));
      addLiveEvent('warning', 'FAILOVER_STOP', 'Сторож тишины запустил плавную остановку');
    } else if (step.fallback === 'play-fallback') {
      const media = h.library.find((m) => m.id === s.fallbackMediaId && m.nativePath && m.availability !== 'missing');
      if (!media?.nativePath) {
        addLiveEvent('error', 'FAILOVER_TRACK_MISSING', 'Резервный трек не выбран или недоступен');
      } else {
        h.cancelPlan();
        invoke('audio_play', { path: media.nativePath, cueInMs: null, cueOutMs: null }).then(
          () => {
            h.recordPlay(media, 'track', 'Аварийный резерв');
            addLiveEvent('warning', 'FAILOVER_TRACK_STARTED', `Запущен резерв: ${media.artist} — ${media.title}`);
          },
          (e) => h.showError(t('Резервный трек: {0}', { 0: errorText(e) })),
        );
      }
    }
  }, [host.now, host.audio, host.desktop, mode, addLiveEvent]);

  const passwordAccepted =
    host.broadcast.state === 'live' &&
    lastIdentity.current !== null &&
    lastIdentity.current.login === login.trim() &&
    lastIdentity.current.password === password &&
    lastIdentity.current.server === prefs.server;

  return {
    login,
    setLogin,
    settleLogin,
    storedLogin,
    password,
    setPassword,
    passwordSaved,
    rememberPassword,
    setRememberPassword,
    passwordLoading,
    passwordError,
    prefs,
    setPrefs,
    session,
    setSession,
    setServer,
    setBitrate,
    profile,
    offered,
    chosenProfile,
    stationName,
    checkState,
    checkError,
    connection,
    networkState,
    network,
    networkHistory,
    encoderState,
    encoder,
    readinessRunning,
    mode,
    startPending,
    events,
    silenceNotice,
    settingsOpen,
    setSettingsOpen,
    confirming,
    dismissedError,
    setDismissedError,
    metadata,
    passwordAccepted,
    toggleLive,
    stopLive,
    verifyStation,
    runNetworkCheck,
    runEncoderSelfTest,
    runReadinessCheck,
    saveLiveSettings,
    openLiveSettings: () => setSettingsOpen(true),
    hideSilenceNotice: () => setSilenceNotice(false),
    // A start of playout: the title the listeners will get is noted in the LIVE event log.
    metadataQueued: (media: Pick<MediaItem, 'artist' | 'title'>) => {
      const p = live.current.prefs;
      const text = metadataText(media, p.metadataMode, p.customMetadata);
      if (text) addLiveEvent('info', 'METADATA_QUEUED', `Подготовлены метаданные: ${text}`);
    },
    cancelSettings: () => {
      setSettingsOpen(false);
    },
    addLiveEvent,
  };
}

export type LiveController = ReturnType<typeof useLiveController>;
