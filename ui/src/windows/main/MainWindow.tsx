// `App`, the root of the main window: the owner of all studio state of the user interface (the on-air
// playlist, the cart pads, the library, the status records, the preferences), its storage keys, the
// 250 ms status poll, the clock, the undo history, the close sequence and the studio screen's layout.
// Panels built inside it read and change that state through `useStudio()` (studioContext.ts) and take
// their places in the layout from slots.tsx.
import { useCallback, useEffect, useMemo, useReducer, useRef, useState } from 'react';
import {
  BarChart3,
  CalendarClock,
  Database,
  Info,
  LifeBuoy,
  ListMusic,
  LogOut,
  Menu as MenuIcon,
  Radio,
  SlidersHorizontal,
  Volume2,
} from 'lucide-react';
// The studio screen's feature sheets, in this order ahead of the window's own sheets: the box layout
// below and the dialogs' sheets restate some of their rules and must keep winning.
import './studioSkeleton.css';
import '../../features/onair/playlistTable.css';
import '../../features/library/mediaList.css';
import '../../features/header/header.css';
import './toolRail.css';
import '../../features/onair/onAirPanel.css';
import '../../features/onair/cartWall.css';
import '../../features/schedule/scheduleToast.css';
import './mainWindow.css';
import './app.css';
import { uiLocale, useUiLanguage, t as translateNow } from '../../i18n/language';
import {
  THEME_KEY,
  TEXT_SIZE_KEY,
  nextTheme,
  readStored,
  startTextSize,
  startTheme,
  systemPrefersDark,
  themeAttributes,
  writeStored,
  type TextSize,
  type ThemeName,
} from '../../theme/theme';
import { AppearanceControls, FeedbackButton, StudioPinButton } from '../../features/header/headerChrome';
import { useDraggableDialogs } from '../../shared/draggableDialogs';
import { versionLabel } from '../../shared/version';
import { UpdateDialog } from '../../features/update/UpdateDialog';
import { createBackupBeforeUpdate } from '../../features/update/backupBeforeUpdate';
import { RouteDiagnosticsFrame } from '../../features/route-diagnostics/RouteDiagnosticsDialog';
import { AboutDialog, WelcomeDialog } from '../../features/welcome/WelcomeDialog';
import { completeOnboarding, readOnboardingState } from '../../features/welcome/onboarding';
import {
  beginPersistedStudioSession,
  finishPersistedStudioSession,
  getPersistentProjectStorage,
} from '../../features/project/projectPersistence';
import { createStudioBackup, serializeStudioBackup } from '../../features/project/studioBackup';
import brandPicture from '../../assets/velvicast-speaker-transparent.png';
import { getCurrentWindow, invoke, isInShell, listen, openDialog, saveDialog } from '../../platform/shell';
import type { AudioStatus, BroadcastStatus, MicrophoneStatus } from '../../platform/commands.generated';
import { MediaPane } from '../../features/library/MediaPane';
import { indexAfterSelected } from '../../features/library/libraryOps';
import { DatabaseDialogs, useDatabaseHost } from '../../features/database/DatabaseHost';
import { PlaylistEditorHost } from '../../features/playlist/PlaylistEditorHost';
import { MixerDock, UNDOCKABLE, type MixerDocking } from '../../features/mixer/MixerDock';
import { useMicrophoneControl } from '../../features/microphone/microphoneControl';
import { useRecordingControl } from '../../features/recording/RecordingPanel';
import { useMediaDrag } from '../../features/onair/mediaDrag';
import { cartHotkeyLabel, studioShortcuts } from '../../features/shortcuts/shortcutStore';
import { studioShortcutLabel } from '../../features/shortcuts/shortcutStore';
import { StatusPopover } from '../../features/header/StatusPopover';
import { IDLE_LIVE_SUMMARY, type LiveSummary } from '../../features/live/liveSummary';
import type { LiveSummaryActions } from '../../features/live/LivePanel';
import { levelsHeld, releaseHeldLevels, useHeldLevels } from '../../features/mixer/heldLevels';
import { cancelLiveStart, liveStartPending } from '../../features/live/liveStart';
import { mixerActive } from '../../features/mixer/mixerActivity';
import { panelPrelistening } from '../../features/prelisten/prelistenQueue';
import { soundSettingsOpen, stopLocalMicrophoneTest } from '../../features/microphone/soundSettingsPresence';
import { stopActiveCallers } from '../../features/mixer/callMixerController';
import { useRadioImport } from '../../features/playlist/useRadioImport';
import { exportOnAirM3u8 } from '../../features/playlist/onAirExport';
import { DEFAULT_STATION_NAME, useStudioProject } from '../../features/project/useStudioProject';
import { ProjectMenuItems, RecoveredNotice } from '../../features/project/ProjectMenu';
import { useBackupHost } from '../../features/project/useBackupHost';
import { studioBusy } from '../../features/project/maintenance';
import { usePlaylistEditor } from '../../features/playlist/usePlaylistEditor';
import type { MediaItem } from '../../features/library/mediaItem';
import type { PaneTab } from '../../features/library/mediaPaneModel';
import { useStudioLibrary, AUDIO_EXTENSIONS } from '../../features/library/useStudioLibrary';
import { CartController } from '../../features/onair/cartController';
import { mergeCartPads, type CartPad } from '../../features/onair/cartPads';
import { CartDialog, CartWall } from '../../features/onair/CartWall';
import { createCloseSequence } from '../../features/onair/closeSequence';
import { readCloseActivity } from '../../features/onair/closeActivity';
import { OnAirPanel } from '../../features/onair/OnAirPanel';
import { PlaylistPane, type PlaylistPaneProps } from '../../features/onair/PlaylistPane';
import {
  entryMedia,
  commandTemplate,
  insertCommandAfter,
  moveEntryBy,
  plannedStarts,
  samePlan,
  steadyPlan,
  twoDigitTime,
  normalizeTrackCues,
  type PlannedTimes,
  type PlaylistEntry,
  type CommandKind,
} from '../../features/onair/playlistLibrary';
import {
  PlayoutEngine,
  effectivePlaybackOrder,
  randomPlannedStarts,
  type PlaybackOrder,
  type PlayKind,
  type ShownError,
} from '../../features/onair/playoutEngine';
import { readPlaybackOrder, writePlaybackOrder, PLAYBACK_ORDER_KEY } from '../../features/onair/preferences';
import {
  addPlayToHistory,
  readRotationHistory,
  rotationKeys,
  ROTATION_HISTORY_KEY,
  type RotationEvent,
} from '../../features/onair/rotation';
import { startStatusPoll } from '../../features/onair/statusPoll';
import { requestEntryDialog } from '../../features/onair/entryDialogs';
import { useDesktopFileDrop } from '../../features/onair/fileDrop';
import { usePlaylistUndo } from '../../features/onair/usePlaylistUndo';
import {
  PLAYOUT_LOG_KEY,
  exportPlayoutCsv,
  playoutEntry,
  prependPlay,
  readPlayoutLog,
  writePlayoutLog,
  type PlayoutLogEntry,
} from '../../features/onair/playoutLog';
import { PlayoutReportDialog } from '../../features/onair/PlayoutReport';
import {
  DEFAULT_BROADCAST_STATUS,
  DEFAULT_MICROPHONE_STATUS,
  STORAGE_KEYS,
  clampMediaWidth,
  clockTexts,
  errorText,
  readStudioSettings,
  splitterMediaWidth,
  statusLine,
  type ShownLine,
  type StudioSettings,
} from '../../features/onair/studioState';
import { StudioContext, type StudioApi } from './studioContext';
import { useMenuCollapse } from './menuCollapse';
import {
  closePrelisten,
  requestCartCueEditor,
  requestPrelisten,
  requestTransitionEditor,
} from '../../features/prelisten/panelRequests';
import { LiveControlsSlot, MicrophoneControlsSlot, RecordControlsSlot, StudioPanelsSlot } from './slots';
import type { ScheduleTask } from '../../features/schedule/scheduleTasks';
import { useScheduleEditor } from '../../features/schedule/useScheduleEditor';
import { ScheduleRunner } from '../../features/schedule/ScheduleRunner';
import { startClockTick, studioNow } from '../../features/schedule/studioClock';
import { askConfirm } from '../../shared/askConfirm';
import { useStableCallbacks } from '../../shared/stableCallbacks';

const THEME_ITEMS: readonly [ThemeName, string][] = [
  ['light', 'Светлая тема'],
  ['warm', 'Тёплая тема'],
  ['dark', 'Ночная тема'],
];

// The tool rail; every button's action is in the record that `App` builds over these ids.
export type RailId = 'onair' | 'database' | 'playlists' | 'schedule' | 'mixer' | 'sound' | 'stats';
const RAIL: readonly [RailId, string, typeof Radio][] = [
  ['onair', 'Эфир', Radio],
  ['database', 'База', Database],
  ['playlists', 'Плейлисты', ListMusic],
  ['schedule', 'Распис.', CalendarClock],
  ['mixer', 'Микшер', SlidersHorizontal],
  ['sound', 'Звук', Volume2],
  ['stats', 'Стат.', BarChart3],
];

// "Эфир": back to the on-air list, with the playing (else the selected) row in view and the keys of
// the list (Delete, Ctrl+arrows) at hand.
function focusOnAirList(): void {
  const pane = document.querySelector<HTMLElement>('.playlist-pane');
  const row = pane?.querySelector('tr.current') ?? pane?.querySelector('tr.selected');
  row?.scrollIntoView?.({ block: 'nearest' });
  pane?.focus({ preventScroll: true });
}

type PlaylistPaneCallbacks = {
  [K in keyof PlaylistPaneProps as K extends `on${string}` ? K : never]: PlaylistPaneProps[K];
};

const HISTORY_WRITE_FAILED =
  'История повторов не сохранена: освободите место. После перезапуска интервалы могут быть неполными.';

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

function writeKey(key: string, value: string): void {
  try {
    storage()?.setItem(key, value);
  } catch {
    // a failed preference write is ignored
  }
}

function shownText(t: (text: string, values?: Record<string, unknown>) => string, line: ShownLine): string {
  return t(line.text, line.values) + (line.parts ?? []).map((part) => shownText(t, part)).join('');
}

export default function App() {
  const { t, language } = useUiLanguage();
  useDraggableDialogs();
  const desktop = isInShell();
  const [theme, setTheme] = useState<ThemeName>(() => startTheme(readStored(THEME_KEY), systemPrefersDark()));
  const [textSize, setTextSize] = useState<TextSize>(() => startTextSize(readStored(TEXT_SIZE_KEY)));
  const [settings, setSettings] = useState<StudioSettings>(() =>
    readStudioSettings(storage() ?? { getItem: () => null }),
  );
  const [error, setErrorState] = useState<ShownError | null>(null);
  const [updateOpen, setUpdateOpen] = useState(false);
  const [routeOpen, setRouteOpen] = useState(false);
  const [aboutOpen, setAboutOpen] = useState(false);
  const [onboarding] = useState(() => readOnboardingState(getPersistentProjectStorage()));
  const [welcomeOpen, setWelcomeOpen] = useState(onboarding.show);
  const [maintenance, setMaintenanceState] = useState(false);
  const maintenanceRef = useRef(false);
  const [backupOpen, setBackupOpen] = useState(false);
  // Set by the maintenance of a backup, a restore or the update's backup: the stores stop writing.
  const [suspended, setSuspended] = useState(false);
  const [schedule, setSchedule] = useState<ScheduleTask[]>([]);
  // The project's station name, replaced by the verified station profile's title.
  const [stationName, setStationName] = useState(DEFAULT_STATION_NAME);
  const scheduleRef = useRef(schedule);
  scheduleRef.current = schedule;
  const scheduleDraftRef = useRef<(path: string) => Promise<void>>(async () => undefined);
  const [now, setNow] = useState(() => studioNow());
  const [microphone, setMicrophone] = useState<MicrophoneStatus>(DEFAULT_MICROPHONE_STATUS);
  const [broadcast, setBroadcast] = useState<BroadcastStatus>(DEFAULT_BROADCAST_STATUS);
  const [order, setOrderState] = useState<PlaybackOrder>(() =>
    readPlaybackOrder(storage()?.getItem(PLAYBACK_ORDER_KEY) ?? null),
  );
  const orderRef = useRef(order);
  const [rotationHistory, setRotationHistory] = useState<RotationEvent[]>(() =>
    readRotationHistory(storage()?.getItem(ROTATION_HISTORY_KEY) ?? null),
  );
  const historyRef = useRef(rotationHistory);
  const [playoutLog, setPlayoutLog] = useState<PlayoutLogEntry[]>(() =>
    readPlayoutLog(storage()?.getItem(PLAYOUT_LOG_KEY) ?? null),
  );
  const playoutLogRef = useRef(playoutLog);
  playoutLogRef.current = playoutLog;
  const [reportOpen, setReportOpen] = useState(false);
  const [mediaVisible, setMediaVisible] = useState(true);
  const [paneTab, setPaneTab] = useState<PaneTab>('library');
  const [selectedMediaId, setSelectedMediaId] = useState<string | null>(null);
  const [dockVisible, setDockVisible] = useState(false);
  const [mixerDetached, setMixerDetached] = useState(false);
  // The pad whose dialog is open (a click on its edit button, or its key while it has no file).
  const [cartDialogId, setCartDialogId] = useState<string | null>(null);
  // What the LIVE panel shows elsewhere: the header's profile, the banner, the notices.
  const [live, setLive] = useState<LiveSummary>(IDLE_LIVE_SUMMARY);
  const liveActions = useRef<LiveSummaryActions | null>(null);
  const onLiveSummary = useCallback((summary: LiveSummary, actions: LiveSummaryActions) => {
    liveActions.current = actions;
    setLive(summary);
  }, []);
  const [failedLogo, setFailedLogo] = useState<string | null>(null);
  const heldLevels = useHeldLevels();
  const [, bump] = useReducer((n: number) => n + 1, 0);
  const library = useStudioLibrary({ suspended, showMessage: (m) => setErrorState({ ...m }) });
  const libraryRef = useRef(library);
  libraryRef.current = library;
  const { playlist, pads } = library.studio;
  const database = useDatabaseHost(library, theme, suspended || backupOpen);
  const editor = usePlaylistEditor({
    library: library.studio.library,
    theme,
    suspended: suspended || backupOpen,
    onAppend: (entries) =>
      library.updateStudio((s) => ({ ...s, playlist: [...s.playlist, ...entries] }), entries.at(-1)?.id ?? null),
    onError: (e) => setErrorState({ text: e }),
    onSchedule: (path) => void scheduleDraftRef.current(path).catch((e) => setErrorState({ text: errorText(e) })),
    onShowLibrary: () => {
      setMediaVisible(true);
      setPaneTab('library');
    },
  });
  const radioImport = useRadioImport(library, maintenance, (e) => setErrorState({ text: e }));
  const project = useStudioProject({
    library,
    stationName,
    schedule,
    onSchedule: setSchedule,
    onStationName: setStationName,
    onPlaylistReplaced: (list) => history.reset(list),
    suspended: maintenance,
    onError: (e) => setErrorState({ text: e }),
  });
  const projectRef = useRef(project);
  projectRef.current = project;
  const scheduleEditor = useScheduleEditor({
    schedule,
    setSchedule,
    playlist,
    pads,
    saveProject: (tasks) => projectRef.current.saveWithSchedule(tasks),
    openPlaylistEditor: editor.open,
    onClosed: () => {
      if (editor.window.isOpen) void editor.window.open();
    },
    showError: (text, forMs) => {
      setErrorState({ text });
      if (forMs) window.setTimeout(() => setErrorState((e) => (e?.text === text ? null : e)), forMs);
    },
  });
  scheduleDraftRef.current = scheduleEditor.scheduleDraft;

  const showError = useCallback((e: ShownError | string) => setErrorState(typeof e === 'string' ? { text: e } : e), []);
  // A hint clears itself after its time unless another text replaced it meanwhile.
  useEffect(() => {
    if (!error?.forMs) return;
    const shown = error;
    const timer = window.setTimeout(() => setErrorState((e) => (e === shown ? null : e)), shown.forMs);
    return () => window.clearTimeout(timer);
  }, [error]);
  const clearError = useCallback(() => setErrorState(null), []);
  const mediaDrag = useMediaDrag();
  const microphoneControl = useMicrophoneControl({
    desktop,
    maintenance,
    inputDevice: settings.inputDevice,
    microphone,
    onStatus: setMicrophone,
    onAudioStatus: (status) => {
      engine.status = status;
      bump();
    },
    monitorVolume: settings.monitorVolume,
    microphoneVolume: settings.microphoneVolume,
    showError,
    clearError,
  });
  // A detached console comes back to the dock, else the dock is shown or hidden.
  const mixerDocking = useRef<MixerDocking>(UNDOCKABLE);
  const toggleMixer = useCallback(async () => {
    if (await mixerDocking.current.dockDetached()) return;
    setDockVisible((visible) => !visible);
  }, []);
  const setMaintenance = useCallback((on: boolean) => {
    maintenanceRef.current = on;
    setMaintenanceState(on);
  }, []);

  const setPlaylist = useCallback(
    (list: PlaylistEntry[]) => libraryRef.current.updateStudio((s) => ({ ...s, playlist: list })),
    [],
  );
  const setPads = useCallback((next: CartPad[]) => libraryRef.current.updateStudio((s) => ({ ...s, pads: next })), []);
  const setOrder = useCallback((next: PlaybackOrder) => {
    orderRef.current = next;
    setOrderState(next);
    const s = storage();
    if (s) writePlaybackOrder(s, next);
  }, []);

  const recordPlay = useCallback(
    (media: MediaItem, kind: PlayKind, source: string, values?: Record<string, string>) => {
      const at = Date.now();
      if (kind === 'track' && media.kind === 'music') {
        const next = addPlayToHistory(historyRef.current, { ...rotationKeys(media), at });
        historyRef.current = next;
        setRotationHistory(next);
        try {
          storage()?.setItem(ROTATION_HISTORY_KEY, JSON.stringify(next));
        } catch {
          setErrorState({ text: HISTORY_WRITE_FAILED });
        }
      }
      const iso = new Date(at).toISOString();
      const samePath = (m: MediaItem) =>
        m.id === media.id ||
        (!!m.nativePath && !!media.nativePath && m.nativePath.toLowerCase() === media.nativePath.toLowerCase());
      libraryRef.current.updateStudio((s) => ({
        ...s,
        library: s.library.map((m) =>
          samePath(m) ? { ...m, playCount: (m.playCount ?? 0) + 1, lastPlayedAt: iso } : m,
        ),
      }));
      setPlayoutLog((log) => prependPlay(log, playoutEntry(media, kind, translateNow(source, values), at)));
    },
    [],
  );

  const engine = useMemo(
    () =>
      new PlayoutEngine({
        invoke: (name, args) => invoke(name as never, args as never),
        desktop,
        now: () => Date.now(),
        getList: () => libraryRef.current.snapshot().playlist,
        setList: (list) => libraryRef.current.updateStudio((s) => ({ ...s, playlist: list })),
        getOrder: () => orderRef.current,
        setOrder,
        history: () => historyRef.current,
        recordPlay,
        showError,
        clearError,
        maintenance: () => maintenanceRef.current,
        onChange: bump,
        onMetadata: (media) => liveActions.current?.metadataQueued(media),
      }),
    [desktop, setOrder, recordPlay, showError, clearError],
  );
  const recordingControl = useRecordingControl({ desktop, audio: engine.status, showError, clearError });
  useEffect(() => () => engine.dispose(), [engine]);

  const carts = useMemo(
    () =>
      new CartController({
        invoke: (name, args) => invoke(name as never, args as never),
        desktop,
        getPads: () => libraryRef.current.snapshot().pads,
        setPads: (next) => libraryRef.current.updateStudio((s) => ({ ...s, pads: next })),
        status: () => engine.status,
        storeStatus: (status) => {
          engine.status = status;
          bump();
        },
        recordPlay: (media, key) => recordPlay(media, 'cart', 'Быстрый джингл {0}', { 0: key }),
        showError,
        clearError,
        openDialog: (padId) => setCartDialogId(padId),
        scheduledPadIds: () =>
          new Set(
            scheduleRef.current.flatMap((task) =>
              task.enabled && task.action === 'jingle' && task.targetId ? [task.targetId] : [],
            ),
          ),
        confirm: (text) => askConfirm(translateNow(text)),
        onChange: bump,
        closePrelistenFor: closePrelisten,
      }),
    [desktop, engine, recordPlay, showError, clearError],
  );
  useEffect(() => () => carts.dispose(), [carts]);

  // The project's pads merged with the defaults, once the library state exists.
  useEffect(() => {
    if (libraryRef.current.snapshot().pads.length === 0) setPads(mergeCartPads([], false));
  }, [setPads]);

  useEffect(() => engine.listChanged(), [engine, playlist]);

  // Preferences written whenever they change.
  useEffect(() => writeStored(THEME_KEY, theme), [theme]);
  useEffect(() => writeStored(TEXT_SIZE_KEY, textSize), [textSize]);
  useEffect(() => writeKey(STORAGE_KEYS.workspace, 'studio'), []);
  useEffect(() => writePlayoutLog(storage(), playoutLog), [playoutLog]);
  useEffect(() => writeKey(STORAGE_KEYS.mediaWidth, String(settings.mediaWidth)), [settings.mediaWidth]);
  useEffect(() => writeKey(STORAGE_KEYS.monitorVolume, String(settings.monitorVolume)), [settings.monitorVolume]);
  useEffect(
    () => writeKey(STORAGE_KEYS.microphoneVolume, String(settings.microphoneVolume)),
    [settings.microphoneVolume],
  );
  useEffect(() => writeKey(STORAGE_KEYS.inputDevice, settings.inputDevice), [settings.inputDevice]);
  useEffect(() => writeKey(STORAGE_KEYS.autofitColumns, String(settings.autofitColumns)), [settings.autofitColumns]);
  useEffect(
    () => writeKey(STORAGE_KEYS.playlistColumns, JSON.stringify(settings.columnWidths)),
    [settings.columnWidths],
  );
  useEffect(() => writeKey(STORAGE_KEYS.cartsVisible, String(paneTab === 'jingles')), [paneTab]);
  const updateSettings = useCallback((patch: Partial<StudioSettings>) => setSettings((s) => ({ ...s, ...patch })), []);
  const setMonitorVolume = useCallback((volume: number) => updateSettings({ monitorVolume: volume }), [updateSettings]);

  // Session mark and onboarding as the shell left them.
  useEffect(() => {
    document.title = `Velvicast Zodudu ${versionLabel}`;
    if (onboarding.migrate) completeOnboarding(window.localStorage);
  }, [onboarding]);

  // The status poll and the clock.
  const engineReady = useRef(false);
  useEffect(() => {
    if (!desktop) return;
    return startStatusPoll(
      {
        audio: () => invoke('audio_status'),
        microphone: () => invoke('microphone_status'),
        broadcast: () => invoke('broadcast_status'),
      },
      (status) => {
        // A record equal to the shown one is kept, so that an unchanged tick draws nothing.
        const kept =
          <T,>(next: T) =>
          (shown: T) =>
            JSON.stringify(shown) === JSON.stringify(next) ? shown : next;
        setMicrophone(kept(status.microphone));
        setBroadcast(kept(status.broadcast));
        engine.applyStatus(status.audio);
      },
      (ready) => {
        engineReady.current = ready;
      },
    );
  }, [desktop, engine]);
  useEffect(() => startClockTick(setNow), []);

  // Undo history of the on-air playlist, from the playlist the start-up put on screen.
  const history = usePlaylistUndo(playlist, project.loaded);
  const undo = useCallback(() => {
    const list = history.undo(libraryRef.current.snapshot().playlist);
    if (list) {
      setPlaylist(list);
      engine.select(list[0]?.id ?? '');
    }
  }, [history, engine, setPlaylist]);
  const redo = useCallback(() => {
    const list = history.redo(libraryRef.current.snapshot().playlist);
    if (list) {
      setPlaylist(list);
      engine.select(list[0]?.id ?? '');
    }
  }, [history, engine, setPlaylist]);

  // The library's selected playlist row follows into the studio's selection.
  useEffect(() => {
    if (library.selectedEntryId) engine.select(library.selectedEntryId);
  }, [library.selectedEntryId, engine]);

  // The close sequence.
  const runClose = useMemo(
    () =>
      createCloseSequence({
        desktop,
        t: translateNow,
        maintenance: () => maintenanceRef.current,
        backupWorking: () => backupWorkingRef.current,
        setMaintenance,
        activity: () =>
          readCloseActivity({
            broadcastState: String((broadcastRef.current as { state?: string }).state),
            recording: engine.status.recording,
            microphoneOpen: !!(microphoneRef.current as { active?: boolean }).active,
            invoke: (name) => invoke(name),
          }),
        dirty: () => projectRef.current.changed,
        confirm: (text, title, okLabel, cancelLabel) =>
          askConfirm(text, { title, kind: 'warning', okLabel, cancelLabel }),
        settleLiveStart: () => cancelLiveStart(),
        stopPlaylistCommand: () => {
          engine.clearCommand();
          engine.cancelTransitionPlan();
        },
        saveAutosave: () => projectRef.current.saveAutosaveNow(),
        stopCallMixer: () => stopActiveCallers((name, args) => invoke(name as never, args as never)),
        // Only a shown test runs (closing the sound dialog stops it), so without one there is nothing to stop.
        stopMicrophoneTest: () => stopLocalMicrophoneTest(async () => undefined),
        invoke: (name, args) => invoke(name as never, args as never),
        prelistenStop: async () => {
          await invoke('pfl_stop');
        },
        showError: (text) => setErrorState({ text }),
        finishSession: finishPersistedStudioSession,
        beginSession: beginPersistedStudioSession,
        destroyWindow: () => getCurrentWindow().destroy(),
      }),
    [desktop, engine, setMaintenance],
  );
  const broadcastRef = useRef(broadcast);
  broadcastRef.current = broadcast;
  const microphoneRef = useRef(microphone);
  microphoneRef.current = microphone;
  const runCloseRef = useRef(runClose);
  runCloseRef.current = runClose;

  const backup = useBackupHost({
    desktop,
    library,
    busy: () =>
      studioBusy({
        audio: engine.status,
        engineReady: engineReady.current,
        commandRunning: !!engine.command,
        broadcastState: String((broadcastRef.current as { state?: string }).state ?? 'idle'),
        liveStartPending: liveStartPending(),
        microphoneActive: !!(microphoneRef.current as { active?: boolean }).active,
        scenesHeld: levelsHeld(),
        callMixerActive: mixerActive(),
        catalogBusy: libraryRef.current.catalog.busy,
        prelistening: editor.previewingId !== null || panelPrelistening(),
      }),
    soundSettingsOpen,
    setMaintenance: (on) => {
      setMaintenance(on);
      setSuspended(on);
    },
    stopLiveStart: cancelLiveStart,
    releaseScenes: releaseHeldLevels,
    dockPlaylistWindow: () => editor.window.close(),
    storeDraft: () => editor.workspace.storeNow(),
    saveAutosave: () => projectRef.current.saveAutosaveNow(),
    dialogOpen: backupOpen,
    setDialogOpen: setBackupOpen,
  });
  const backupWorkingRef = useRef(false);
  backupWorkingRef.current = backup.working;
  useEffect(() => {
    if (!desktop) return;
    let unlisten: (() => void) | null = null;
    let gone = false;
    listen('studio-close-requested', () => void runCloseRef.current()).then(
      (off) => {
        if (gone) off();
        else unlisten = off;
      },
      (e) => setErrorState({ text: 'Не удалось подключить защиту закрытия: {0}', values: { 0: errorText(e) } }),
    );
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [desktop]);

  const backupPrepareRef = useRef(backup.prepareMaintenance);
  backupPrepareRef.current = backup.prepareMaintenance;
  const beforeInstall = useMemo(
    () =>
      createBackupBeforeUpdate({
        storage: () => window.localStorage,
        catalogLoaded: () => libraryRef.current.catalogReady,
        maintenance: () => maintenanceRef.current,
        backupWorking: () => backupWorkingRef.current,
        prepareMaintenance: () => backupPrepareRef.current(),
        createStudioBackup,
        serializeStudioBackup,
        finishPersistedStudioSession,
        beginPersistedStudioSession,
        onSessionError: (e) => setErrorState({ text: e }),
      }),
    [setMaintenance],
  );

  const explore = useCallback(() => {
    completeOnboarding(window.localStorage);
    setWelcomeOpen(false);
  }, []);
  // Whether the LIVE settings dialog is open; the LIVE panel shows it.
  const [liveSettingsOpen, setLiveSettingsOpen] = useState(false);
  const openLiveSettings = useCallback(() => setLiveSettingsOpen(true), []);

  // Planned start times, kept steady against jitter while playout runs.
  const status: AudioStatus = engine.status;
  const command = engine.command;
  const pending = engine.pending;
  const activeId =
    pending && status.transitioning && engine.actualStarts.has(pending.id)
      ? pending.id
      : status.state === 'playing' || status.state === 'paused' || command
        ? engine.current.id
        : null;
  const activePosition =
    pending && activeId === pending.id && status.transitioning
      ? Math.round((pending.overlapMs ?? 0) * status.transitionProgress)
      : command?.until !== undefined
        ? Math.max(0, now - (engine.actualStarts.get(engine.current.id) ?? now))
        : status.positionMs;
  const lastPlan = useRef<{ plan: PlannedTimes; list: PlaylistEntry[]; running: boolean } | null>(null);
  const running = status.state === 'playing';
  const sequentialPlan = plannedStarts(playlist, {
    now: Date.now(),
    activeId,
    positionMs: activePosition,
    actualStarts: engine.actualStarts,
    activeDurationMs: pending && activeId === pending.id ? pending.durationMs : status.durationMs || undefined,
    paused: status.state === 'paused',
    stopAfter: order.stopAfter,
    commandUntil: command?.until,
  });
  const rawPlan = effectivePlaybackOrder(playlist, order).random
    ? randomPlannedStarts(playlist, sequentialPlan, activeId, rotationHistory, order.rules)
    : sequentialPlan;
  const steady = steadyPlan(
    lastPlan.current?.plan ?? null,
    rawPlan,
    !!lastPlan.current && lastPlan.current.running && running && lastPlan.current.list === playlist,
  );
  // The same times keep the same record, so that the list is not drawn again for a tick that moved nothing.
  const plan = lastPlan.current && samePlan(lastPlan.current.plan, steady) ? lastPlan.current.plan : steady;
  lastPlan.current = { plan, list: playlist, running };
  // The rows that have begun, as a record that changes only when one more has.
  const startedKey = [...engine.actualStarts.keys()].join('\n');
  const startedRows = useMemo(
    () => new Map(engine.actualStarts),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [engine, startedKey],
  );

  const playingCartKeys = pads.filter((p) => status.activeOverlayIds.includes(p.id)).map((p) => p.key);
  const line = statusLine({
    error: error ? translateNow(error.text, error.values) : null,
    audio: status,
    broadcast,
    liveError: live.mappedError ?? '',
    command: command ? { ...command, label: translateNow(command.label) } : null,
    now,
    playingCartKeys,
    desktop,
  });
  const clock = clockTexts(new Date(now), uiLocale());
  void language;

  const libraryItems = library.studio.library;
  const selectedMedia = useMemo(
    () => libraryItems.find((m) => m.id === selectedMediaId) ?? null,
    [libraryItems, selectedMediaId],
  );
  const cartDialogPad = pads.find((p) => p.id === cartDialogId) ?? null;

  const insertCommand = (kind: CommandKind) => {
    try {
      const row = commandTemplate(
        kind,
        `entry-${crypto.randomUUID()}`,
        selectedMedia ?? undefined,
        twoDigitTime(new Date()),
      );
      setPlaylist(insertCommandAfter(playlist, row, engine.selectedId));
      engine.select(row.id);
      requestEntryDialog(row.id);
    } catch {
      showError(
        kind === 'loop'
          ? 'Сначала выберите в медиатеке реальную подложку.'
          : 'Сначала выберите в медиатеке реальный джингл или вставку.',
      );
    }
  };

  // Removing and moving rows (the footer's buttons, the context menu and the keys Delete, Ctrl+↑, Ctrl+↓).
  const removeEntry = useCallback(
    (id: string) => {
      const list = libraryRef.current.snapshot().playlist;
      if (!list.some((e) => e.id === id)) return;
      setPlaylist(list.filter((e) => e.id !== id));
      engine.select('');
    },
    [engine, setPlaylist],
  );
  const moveSelected = useCallback(
    (delta: -1 | 1) => {
      const next = moveEntryBy(libraryRef.current.snapshot().playlist, engine.selectedId, delta);
      if (next) setPlaylist(next);
    },
    [engine, setPlaylist],
  );

  const autoTrack = (entry: PlaylistEntry, keepOwn: boolean): PlaylistEntry => {
    if (entry.kind !== 'track') return entry;
    const m = entry.media;
    return normalizeTrackCues({
      ...entry,
      cueInMs: m.audibleStartMs ?? (keepOwn ? entry.cueInMs : undefined) ?? 0,
      cueOutMs: m.audibleEndMs ?? (keepOwn ? entry.cueOutMs : undefined) ?? m.durationMs,
      fadeInMs: m.suggestedFadeInMs ?? (keepOwn ? entry.fadeInMs : undefined) ?? 120,
      fadeOutMs: m.suggestedFadeOutMs ?? (keepOwn ? entry.fadeOutMs : undefined) ?? 700,
      overlapNextMs: m.suggestedOverlapMs ?? (keepOwn ? entry.overlapNextMs : undefined) ?? 900,
    });
  };

  const confirmText = (text: string) => askConfirm(translateNow(text));

  const exportOnAir = () =>
    exportOnAirM3u8({
      desktop,
      entries: () => libraryRef.current.snapshot().playlist,
      t: translateNow,
      save: (opts) => saveDialog(opts),
      write: (path, contents) => invoke('write_project_file', { path, contents }),
      showError,
    });

  const addFilesToPlaylist = async () => {
    if (!desktop) {
      void library.addFiles();
      return;
    }
    try {
      const chosen = await openDialog({
        title: translateNow('Добавить аудиофайлы в Velvicast Zodudu'),
        multiple: true,
        filters: [{ name: translateNow('Аудиофайлы'), extensions: AUDIO_EXTENSIONS }],
      });
      const paths = chosen === null ? [] : Array.isArray(chosen) ? chosen : [chosen];
      if (paths.length > 0) library.addPaths(paths, { addToPlaylist: true });
    } catch (e) {
      showError(errorText(e));
    }
  };

  const contentRef = useRef<HTMLDivElement>(null);
  // Files dropped from another program: folders expanded into their audio files, then added.
  const fileDropOver = useDesktopFileDrop({
    desktop,
    playlistLength: () => libraryRef.current.snapshot().playlist.length,
    onDrop: (paths, target) =>
      invoke('expand_audio_paths', { paths }).then(
        (expanded) =>
          libraryRef.current.addPaths(
            expanded as string[],
            target.kind === 'playlist' ? { addToPlaylist: true, insertIndex: target.index } : { addToPlaylist: false },
          ),
        (e) => showError(errorText(e)),
      ),
    onError: (e) => showError(errorText(e)),
  });
  const headerRef = useRef<HTMLElement>(null);
  const menuCollapse = useMenuCollapse(headerRef);
  const startSplitter = (e: React.PointerEvent) => {
    e.preventDefault();
    const move = (ev: PointerEvent) => {
      const box = contentRef.current?.getBoundingClientRect();
      if (!box) return;
      updateSettings({ mediaWidth: clampMediaWidth(splitterMediaWidth(box.width, box.right, ev.clientX)) });
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

  // Files added from the computer tab go after the selected playlist row (at the end without one).
  const selectedInsertIndex = indexAfterSelected(playlist, engine.selectedId);
  // The media pane's callbacks, one set for the studio's life that reaches the latest hosts: the root
  // renders every second (clock, status answers) and the pane must not be drawn again for it.
  const paneHosts = useRef({ database, editor });
  paneHosts.current = { database, editor };
  const paneCallbacks = useMemo(
    () => ({
      onSelect: (m: MediaItem) => setSelectedMediaId(m.id),
      onHide: () => setMediaVisible(false),
      onOpenDatabase: () => paneHosts.current.database.openDatabase(),
      onOpenCatalogFolders: () => paneHosts.current.database.openCatalogFolders(),
      onOpenPlaylistEditor: () => paneHosts.current.editor.open(),
      onOpenProperties: (m: MediaItem) => paneHosts.current.database.window.openProperties(m),
    }),
    [],
  );
  const railActions = useStableCallbacks<Record<RailId, () => void>>({
    onair: focusOnAirList,
    database: () => database.openDatabase(),
    playlists: () => editor.open(),
    schedule: () => scheduleEditor.open(),
    mixer: () => setDockVisible(!dockVisible),
    sound: microphoneControl.openSoundSettings,
    stats: () => setReportOpen(true),
  });
  const toolRail = useMemo(
    () => (
      <nav className="tool-rail" aria-label={t('Разделы')}>
        {RAIL.map(([id, label, Icon]) => (
          <button
            key={id}
            type="button"
            className={id === 'onair' || (id === 'mixer' && dockVisible) ? 'active' : ''}
            title={t(label)}
            onClick={railActions[id]}
          >
            <Icon size={18} />
            <span>{t(label)}</span>
          </button>
        ))}
      </nav>
    ),
    [t, language, dockVisible, railActions],
  );

  // The list's callbacks keep one identity: the root draws on every status answer and the list must not.
  const listCallbacks = useStableCallbacks<PlaylistPaneCallbacks>({
    onSelect: (id) => engine.select(id),
    onPlay: (index) => void engine.playEntryAt(index),
    onChange: setPlaylist,
    onRemove: removeEntry,
    onMove: moveSelected,
    onInsertCommand: insertCommand,
    onAddFiles: () => void addFilesToPlaylist(),
    onAddMedia: (items, index) => library.addToPlaylist(items, index),
    onUndo: undo,
    onRedo: redo,
    onToggleMedia: () => setMediaVisible((v) => !v),
    onToggleCarts: () => {
      setMediaVisible(true);
      setPaneTab((tab) => (tab === 'jingles' ? 'library' : 'jingles'));
    },
    onOrder: (next) => {
      const turnedOn = next.random && !orderRef.current.random;
      setOrder(next);
      if (!turnedOn) return;
      const reason = engine.shuffleVisibleQueue();
      if (reason) showError(reason);
    },
    onShuffle: () => {
      const reason = engine.shuffleRemaining(crypto.randomUUID());
      if (reason) showError(reason);
    },
    onAutoAll: async () => {
      if (
        !(await confirmText(
          'Применить рассчитанные входы, выходы и фейды ко всем трекам этого плейлиста? Ручные настройки переходов будут заменены. Изменение можно отменить.',
        ))
      )
        return;
      setPlaylist(playlist.map((e) => autoTrack(e, true)));
      clearError();
    },
    onAutoOne: (id) => setPlaylist(playlist.map((e) => (e.id === id ? autoTrack(e, false) : e))),
    onClear: async () => {
      if (playlist.length === 0) return;
      if (!(await confirmText('Очистить весь эфирный плейлист? Файлы останутся в медиатеке.'))) return;
      await engine.stopPlayout();
      setPlaylist([]);
      engine.select('');
      engine.setCurrent(0, '');
    },
    onColumns: (widths, autofit) => updateSettings({ columnWidths: widths, autofitColumns: autofit }),
    onPrelisten: (entry) => {
      const media = entryMedia(entry);
      if (media) requestPrelisten(media);
    },
  });
  const api: StudioApi = {
    desktop,
    audio: status,
    microphone,
    microphoneControl,
    recordingControl,
    liveSettingsOpen,
    setLiveSettingsOpen,
    toggleMixer,
    broadcast,
    library,
    playlist,
    setPlaylist,
    pads,
    setPads,
    selectedMedia,
    settings,
    updateSettings,
    order,
    setOrder,
    rotationHistory,
    engine,
    carts,
    command,
    maintenance,
    backupDialogOpen: backupOpen,
    setMaintenance,
    now,
    showError,
    clearError,
    requestClose: () => void runClose(),
    setStationName,
    recordPlay,
    openRouteProbe: () => setRouteOpen(true),
    fileNormalization: database.normalization,
    undo,
    redo,
    removeSelected: () => removeEntry(engine.selectedId),
    moveSelected,
    saveProject: () => projectRef.current.save(),
    onLiveSummary,
  };

  // The menus, drawn again only when what they show changes (the root renders on every status answer).
  const menu = useStableCallbacks({
    onMenuClick: (e: React.MouseEvent) => menuCollapse.onMenuClick(e),
    newProject: () => project.newProject(),
    open: () => project.open(),
    save: () => project.save(),
    saveAs: () => project.saveAs(),
    openBackup: () => setBackupOpen(true),
    close: () => void runClose(),
    importM3u: () => void radioImport.start(),
    openGenerator: () => editor.openGenerator(),
    exportM3u8: () => void exportOnAir(),
    clearPlaylist: async () => {
      if (playlist.length === 0) return;
      if (!(await confirmText('Очистить весь эфирный плейлист? Файлы останутся в медиатеке.'))) return;
      await engine.stopPlayout();
      setPlaylist([]);
      engine.select('');
      engine.setCurrent(0, '');
    },
    insertPause: () => insertCommand('pause'),
    insertStop: () => insertCommand('stop'),
    insertLoop: () => insertCommand('loop'),
    openSchedule: () => scheduleEditor.open(),
    toggleMedia: () => setMediaVisible((v) => !v),
    toggleCarts: () => {
      setMediaVisible(true);
      setPaneTab((tab) => (tab === 'jingles' ? 'library' : 'jingles'));
    },
    toggleEditor: () => (editor.shown ? editor.close() : editor.open()),
    toggleDock: () => setDockVisible(!dockVisible),
    openShortcuts: () => studioShortcuts.openDialog(),
    releaseLevels: () => heldLevels.releaseAll(),
    autofit: () => updateSettings({ autofitColumns: true }),
    toggleLargeText: () => setTextSize(textSize === 'large' ? 'normal' : 'large'),
    setTheme: (value: ThemeName) => setTheme(value),
    openAbout: () => setAboutOpen(true),
    openWelcome: () => setWelcomeOpen(true),
    openUpdate: () => setUpdateOpen(true),
    openRouteProbe: () => setRouteOpen(true),
  });
  const mainMenu = useMemo(
    () => (
      <nav
        className={`main-menu${menuCollapse.collapsed ? ' collapsed' : ''}${menuCollapse.open ? ' open' : ''}`}
        onClick={menu.onMenuClick}
      >
        <div className="main-menu-item">
          <button type="button">{t('Файл')}</button>
          <div className="main-menu-popover">
            <ProjectMenuItems project={menu} />
            <button type="button" onClick={menu.openBackup}>
              {t('Резервная копия базы и настроек…')}
            </button>
            <button type="button" onClick={menu.close}>
              <LogOut size={15} />
              {t('Выход')}
              <small>Alt+F4</small>
            </button>
          </div>
        </div>
        <div className="main-menu-item">
          <button type="button">{t('Плейлист')}</button>
          <div className="main-menu-popover">
            <button type="button" onClick={menu.importM3u}>
              {t('Импорт M3U…')}
            </button>
            <button type="button" onClick={menu.openGenerator}>
              {t('Генератор плейлиста…')}
            </button>
            <button type="button" onClick={menu.exportM3u8}>
              {t('Экспорт M3U8…')}
            </button>
            <button type="button" onClick={menu.clearPlaylist}>
              {t('Очистить плейлист')}
            </button>
          </div>
        </div>
        <div className="main-menu-item">
          <button type="button">{t('Вставить')}</button>
          <div className="main-menu-popover">
            <button type="button" onClick={menu.insertPause}>
              {t('Пауза 5 сек.')}
            </button>
            <button type="button" onClick={menu.insertStop}>
              {t('Остановка')}
            </button>
            <button type="button" onClick={menu.insertLoop}>
              {t('Подложка циклом')}
            </button>
          </div>
        </div>
        <div className="main-menu-item">
          <button type="button" onClick={menu.openSchedule}>
            {t('Расписание')}
          </button>
        </div>
        <div className="main-menu-item">
          <button type="button">{t('Вид')}</button>
          <div className="main-menu-popover">
            <button type="button" onClick={menu.toggleMedia}>
              {(mediaVisible ? '✓ ' : '') + t('Медиатека')}
            </button>
            <button type="button" onClick={menu.toggleCarts}>
              {(paneTab === 'jingles' ? '✓ ' : '') + t('Джинглы')}
            </button>
            <button type="button" onClick={menu.toggleEditor}>
              {(editor.shown ? '✓ ' : '') + t('Редактор плейлистов')}
            </button>
            <button type="button" onClick={menu.toggleDock}>
              {(dockVisible ? '✓ ' : '') + t('Микшер')}
            </button>
            <button type="button" onClick={menu.openShortcuts}>
              {t('Горячие клавиши…')}
            </button>
            {heldLevels.active && (
              <button type="button" onClick={menu.releaseLevels}>
                {t('Вернуть уровни после горячих клавиш')}
              </button>
            )}
            <button type="button" onClick={menu.autofit}>
              {t('Вписать столбцы в окно')}
            </button>
            <button type="button" onClick={menu.toggleLargeText}>
              {(textSize === 'large' ? '✓ ' : '') + t('Крупные шрифты')}
            </button>
            {THEME_ITEMS.map(([value, label]) => (
              <button key={value} type="button" onClick={() => menu.setTheme(value)}>
                {(theme === value ? '✓ ' : '') + t(label)}
              </button>
            ))}
          </div>
        </div>
        <div className="main-menu-item">
          <button type="button" title={versionLabel} onClick={menu.openAbout}>
            <Info size={15} />
            {t('О программе')}
          </button>
        </div>
        <div className="main-menu-item">
          <button type="button">{t('Справка')}</button>
          <div className="main-menu-popover">
            <button type="button" onClick={menu.openWelcome}>
              <LifeBuoy size={15} />
              {t('Начало работы…')}
            </button>
            <button type="button" onClick={menu.openUpdate}>
              {t('Проверить обновления…')}
            </button>
            <FeedbackButton menu onError={showError} />
            <button type="button" onClick={menu.openShortcuts}>
              {t('Горячие клавиши…')}
            </button>
            <button type="button" onClick={menu.openRouteProbe}>
              {t('Проверить качество связи…')}
            </button>
          </div>
        </div>
      </nav>
    ),
    [
      menu,
      t,
      language,
      menuCollapse.collapsed,
      menuCollapse.open,
      mediaVisible,
      paneTab,
      editor.shown,
      dockVisible,
      heldLevels.active,
      textSize,
      theme,
      showError,
    ],
  );

  const failing =
    !!error ||
    ['failed', 'reconnecting'].includes(String((broadcast as { state?: string }).state)) ||
    status.recordingDroppedChunks > 0 ||
    Number((broadcast as { droppedPcmChunks?: number }).droppedPcmChunks ?? 0) > 0;

  return (
    <StudioContext.Provider value={api}>
      <div
        className="studio-shell"
        {...themeAttributes(theme)}
        data-workspace="studio"
        data-text-size={textSize}
        data-carts={paneTab === 'jingles' ? 'visible' : 'hidden'}
        data-mixer={dockVisible ? 'visible' : 'hidden'}
        style={{ '--media-width': `${settings.mediaWidth}px` } as React.CSSProperties}
      >
        <header className="app-header" ref={headerRef}>
          <div className="brand-block">
            <div className="brand-mark">
              <img src={brandPicture} alt={t('Логотип Velvicast')} />
            </div>
            <div className="brand-copy">
              <strong>Velvicast Zodudu</strong>
            </div>
          </div>
          {live.logoUrl && live.logoUrl !== failedLogo && (
            <div className="station-banner" title={live.stationName}>
              <img src={live.logoUrl} alt={live.stationName} onError={() => setFailedLogo(live.logoUrl)} />
            </div>
          )}
          {menuCollapse.collapsed && (
            <button
              type="button"
              className={`main-menu-toggle${menuCollapse.open ? ' active' : ''}`}
              aria-expanded={menuCollapse.open}
              onClick={menuCollapse.toggle}
            >
              <MenuIcon size={15} />
              {t('Меню')}
            </button>
          )}
          {mainMenu}
          <FeedbackButton onError={(e) => setErrorState({ text: e })} />
          <StatusPopover
            line={shownText(translateNow, line)}
            failing={failing}
            profileLine={live.profileLine}
            compactLabel={live.compactLabel}
            projectChanged={project.changed}
            savedAt={project.savedAt}
            onSave={() => void project.save()}
            saveShortcut={studioShortcutLabel('saveProject', translateNow)}
            monitorVolume={settings.monitorVolume}
            onMonitor={() => {
              if (mixerDetached) void toggleMixer();
              else setDockVisible(true);
            }}
          />
          <AppearanceControls
            theme={theme}
            onTheme={() => setTheme(nextTheme(theme))}
            onDiagnostics={() => setRouteOpen(true)}
          />
          <div className="studio-clock">
            <div className="clock-block">
              <strong>{clock.time}</strong>
              <span>{`${clock.toHour} · ${clock.day}`}</span>
            </div>
          </div>
          <StudioPinButton onError={(e) => setErrorState({ text: e })} />
        </header>
        {toolRail}
        <main className="workspace">
          <OnAirPanel
            engine={engine}
            playlist={playlist}
            status={status}
            command={command}
            now={now}
            onTransitionEditor={() => requestTransitionEditor(engine.current.id)}
            extraControls={
              <>
                <RecordControlsSlot />
                <MicrophoneControlsSlot />
                <LiveControlsSlot />
              </>
            }
          />
          <div className={`content-grid${mediaVisible ? '' : ' media-hidden'}`} ref={contentRef}>
            <PlaylistPane
              playlist={playlist}
              selectedId={engine.selectedId}
              currentId={status.state !== 'stopped' || command ? engine.current.id : null}
              starts={plan.starts}
              endMs={plan.endMs}
              actualStarts={startedRows}
              order={order}
              transitioning={status.transitioning}
              maintenance={maintenance}
              largeText={textSize === 'large'}
              autofit={settings.autofitColumns}
              widths={settings.columnWidths}
              undoCount={history.undoStack.length}
              redoCount={history.redoStack.length}
              mediaVisible={mediaVisible}
              cartsVisible={paneTab === 'jingles'}
              dragMedia={mediaDrag.drag}
              draftDrop={editor.draftDrop}
              library={library.studio.library}
              {...listCallbacks}
            />
            {mediaVisible && (
              <>
                <div
                  className="media-splitter"
                  role="separator"
                  aria-orientation="vertical"
                  tabIndex={0}
                  onPointerDown={startSplitter}
                />
                <MediaPane
                  library={library}
                  largeText={textSize === 'large'}
                  selectedId={selectedMediaId}
                  {...paneCallbacks}
                  onStationSettings={openLiveSettings}
                  onPrelisten={requestPrelisten}
                  onDragStart={mediaDrag.start}
                  playlistInsertIndex={selectedInsertIndex}
                  tab={paneTab}
                  onTab={setPaneTab}
                  jingles={
                    // Made only while shown: the cart wall follows the engine's status.
                    paneTab === 'jingles' && (
                      <CartWall
                        pads={pads}
                        carts={carts}
                        status={status}
                        desktop={desktop}
                        onHide={() => setPaneTab('library')}
                        onReorder={setPads}
                        hotkeyLabel={(pad) => cartHotkeyLabel(pad.key, translateNow)}
                        onEdit={setCartDialogId}
                      />
                    )
                  }
                />
              </>
            )}
          </div>
          <MixerDock
            theme={theme}
            visible={dockVisible}
            onVisible={setDockVisible}
            maintenance={maintenance}
            backupDialogOpen={backupOpen}
            microphone={microphoneControl}
            monitorVolume={settings.monitorVolume}
            onMonitorVolume={setMonitorVolume}
            onSoundSettings={microphoneControl.openSoundSettings}
            onDetached={setMixerDetached}
            onBindingError={showError}
            docking={mixerDocking}
          />
        </main>
        {fileDropOver && (
          <div className="file-drop-overlay" data-target={fileDropOver.kind} aria-live="polite">
            <strong>
              {t(fileDropOver.kind === 'playlist' ? 'Добавить в эфирный плейлист' : 'Добавить в медиатеку')}
            </strong>
            <span>{t('Отпустите аудиофайлы или папку')}</span>
          </div>
        )}
        <div className="studio-notices">
          {(error || live.silenceNotice) && (
            <div role="alert" className={`studio-notification${error ? '' : ' silence-notice'}`}>
              <span>
                {error
                  ? t(error.text, error.values)
                  : t('В эфире долго нет звука. Проверьте воспроизведение и уровни микшера.')}
              </span>
              <button
                type="button"
                aria-label={t('Скрыть сообщение')}
                onClick={() => {
                  clearError();
                  liveActions.current?.hideSilenceNotice();
                }}
              >
                ×
              </button>
            </div>
          )}
          {live.notice && (
            <div role="alert" className="studio-notification live-connection-notice">
              <span>{live.notice.text}</span>
              <button
                type="button"
                className="secondary"
                onClick={() => {
                  const notice = live.notice;
                  if (!notice) return;
                  liveActions.current?.dismissError(notice.error);
                  liveActions.current?.openSettings();
                }}
              >
                {t('Настройки LIVE')}
              </button>
              <button
                type="button"
                aria-label={t('Скрыть сообщение')}
                onClick={() => live.notice && liveActions.current?.dismissError(live.notice.error)}
              >
                ×
              </button>
            </div>
          )}
        </div>
        {cartDialogPad && (
          <CartDialog
            key={cartDialogPad.id}
            pad={cartDialogPad}
            carts={carts}
            desktop={desktop}
            library={library.studio.library}
            onClose={() => setCartDialogId(null)}
            onCueEditor={() => requestCartCueEditor(cartDialogPad.id)}
          />
        )}
        <StudioPanelsSlot />
        <ScheduleRunner
          now={now}
          desktop={desktop}
          blocked={maintenance || suspended || backupOpen}
          tasks={schedule}
          playlist={playlist}
          pads={pads}
          engine={engine}
          carts={carts}
          order={order}
          setOrder={setOrder}
          setPlaylist={setPlaylist}
          recordCart={(media, key) => recordPlay(media, 'cart', 'Расписание · {0}', { 0: key })}
          showError={showError}
        />
        <DatabaseDialogs library={library} host={database} />
        <PlaylistEditorHost
          editor={editor}
          library={library.studio.library}
          history={rotationHistory}
          schedule={schedule}
        />
        <RecoveredNotice project={project} />
        {radioImport.dialog}
        {backup.dialog}
        {scheduleEditor.dialog}
        <UpdateDialog
          open={updateOpen}
          onOpen={() => setUpdateOpen(true)}
          onClose={() => setUpdateOpen(false)}
          busy={maintenance}
          beforeInstall={beforeInstall}
        />
        {reportOpen && (
          <PlayoutReportDialog
            log={playoutLog}
            now={now}
            onClose={() => setReportOpen(false)}
            onClear={async () => {
              if (await confirmText('Очистить весь журнал фактического эфира?')) setPlayoutLog([]);
            }}
            onExport={() =>
              void exportPlayoutCsv({
                desktop,
                log: () => playoutLogRef.current,
                t: translateNow,
                now: () => new Date(),
                save: (opts) => saveDialog(opts),
                write: (path, contents) => invoke('write_project_file', { path, contents }),
                showError: (text, values) => setErrorState({ text, values }),
                clearError,
              })
            }
          />
        )}
        {routeOpen && <RouteDiagnosticsFrame initialServer="live1" onClose={() => setRouteOpen(false)} />}
        {welcomeOpen && (
          <WelcomeDialog
            onExplore={explore}
            onConnect={() => {
              explore();
              openLiveSettings();
            }}
          />
        )}
        {aboutOpen && (
          <AboutDialog
            onClose={() => setAboutOpen(false)}
            onCheckUpdates={() => {
              setAboutOpen(false);
              setUpdateOpen(true);
            }}
          />
        )}
      </div>
    </StudioContext.Provider>
  );
}
