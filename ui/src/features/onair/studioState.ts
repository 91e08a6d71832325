// The root's plain state rules: its storage keys and how they are read, the default status records, the
// error text of a failure, the status line, the clock texts, the playlist undo history and the layout
// clamps. Everything here is free of React so the panels and the tests can use it directly.
// Contract: STORAGE_KEYS, readStudioSettings, StudioSettings, DEFAULT_AUDIO_STATUS,
// DEFAULT_MICROPHONE_STATUS, DEFAULT_BROADCAST_STATUS, errorText, statusLine, StatusLineInputs,
// COMMAND_DESCRIPTIONS, clockTexts, PlaylistHistory, clampMediaWidth, splitterMediaWidth,
// PLAYLIST_COLUMN_DEFAULTS, readColumnWidths.
import { shownBytes } from '../live/scrub';
import type { AudioStatus, BroadcastStatus, MicrophoneStatus } from '../../platform/commands.generated';

export const STORAGE_KEYS = {
  workspace: 'vlvc-workspace',
  textSize: 'vlvc-text-size',
  cartsVisible: 'vlvc-carts-visible',
  mediaWidth: 'vlvc-media-width',
  monitorVolume: 'vlvc-monitor-volume',
  microphoneVolume: 'vlvc-microphone-volume',
  inputDevice: 'velvicast-studio-input-device',
  autofitColumns: 'vlvc-autofit-columns',
  playlistColumns: 'velvicast-studio-playlist-columns-v1',
} as const;

export type ColumnKey = 'number' | 'start' | 'type' | 'title' | 'quality' | 'bpm' | 'duration' | 'transition';
export type ColumnWidths = Record<ColumnKey, number>;
export const PLAYLIST_COLUMN_DEFAULTS: ColumnWidths = {
  number: 34,
  start: 74,
  type: 36,
  title: 520,
  quality: 128,
  bpm: 48,
  duration: 60,
  transition: 120,
};

export interface StudioSettings {
  textSize: 'large' | 'normal';
  mediaWidth: number;
  monitorVolume: number;
  microphoneVolume: number;
  inputDevice: string;
  autofitColumns: boolean;
  columnWidths: ColumnWidths;
}

interface ReadStorage {
  getItem(key: string): string | null;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export function clampMediaWidth(value: number): number {
  return clamp(value, 320, 900);
}

export function readColumnWidths(raw: string | null): ColumnWidths {
  const widths = { ...PLAYLIST_COLUMN_DEFAULTS };
  try {
    const parsed = raw === null ? null : (JSON.parse(raw) as unknown);
    if (parsed && typeof parsed === 'object') {
      for (const key of Object.keys(widths) as ColumnKey[]) {
        const v = (parsed as Record<string, unknown>)[key];
        if (typeof v === 'number' && Number.isFinite(v)) widths[key] = Math.max(30, v);
      }
    }
  } catch {
    // an unreadable record keeps the defaults
  }
  return widths;
}

function numberOr(raw: string | null, absent: number, invalid: number): number {
  if (raw === null) return absent;
  const v = Number(raw);
  return raw.trim() !== '' && Number.isFinite(v) ? v : invalid;
}

export function readStudioSettings(storage: ReadStorage): StudioSettings {
  const get = (k: string) => {
    try {
      return storage.getItem(k);
    } catch {
      return null;
    }
  };
  return {
    textSize: get(STORAGE_KEYS.textSize) === 'large' ? 'large' : 'normal',
    mediaWidth: clampMediaWidth(numberOr(get(STORAGE_KEYS.mediaWidth), 380, 380)),
    monitorVolume: clamp(numberOr(get(STORAGE_KEYS.monitorVolume), 0.7, 0), 0, 1),
    microphoneVolume: clamp(numberOr(get(STORAGE_KEYS.microphoneVolume), 1, 1), 0, 2),
    inputDevice: get(STORAGE_KEYS.inputDevice) ?? '',
    autofitColumns: get(STORAGE_KEYS.autofitColumns) !== 'false',
    columnWidths: readColumnWidths(get(STORAGE_KEYS.playlistColumns)),
  };
}

export const DEFAULT_AUDIO_STATUS: AudioStatus = {
  state: 'stopped',
  currentPath: null,
  positionMs: 0,
  durationMs: 0,
  volume: 1,
  musicDuckingGain: 1,
  masterLeftLevel: 0,
  masterRightLevel: 0,
  masterClipping: false,
  masterBusReady: false,
  masterSampleRateHz: 44100,
  masterChannels: 2,
  recording: false,
  recordingPath: null,
  recordingDurationMs: 0,
  recordingDroppedChunks: 0,
  outputDevice: null,
  transitioning: false,
  incomingPath: null,
  transitionProgress: 0,
  overlaying: false,
  overlayPath: null,
  activeOverlayIds: [],
  stoppingOverlayIds: [],
  previewing: false,
  error: null,
};

export const DEFAULT_MICROPHONE_STATUS = { active: false, leftLevel: 0, rightLevel: 0 } as MicrophoneStatus;

export const DEFAULT_BROADCAST_STATUS = {
  state: 'idle',
  codec: 'MP3',
  bitrateKbps: 0,
  sampleRateHz: 44100,
  channels: 2,
  transportEncrypted: false,
  durationMs: 0,
  bytesSent: 0,
  reconnectAttempts: 0,
  droppedPcmChunks: 0,
  metadata: '',
} as unknown as BroadcastStatus;

export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  try {
    const json = JSON.stringify(error);
    if (json === undefined) return 'Неизвестная ошибка аудиодвижка';
    return json;
  } catch {
    return 'Неизвестная ошибка аудиодвижка';
  }
}

export type CommandStateKind = 'pause' | 'stop' | 'loop' | 'overlay' | 'time-marker';
export interface CommandState {
  kind: CommandStateKind;
  label: string;
  until?: number;
}

export const COMMAND_DESCRIPTIONS: Record<CommandStateKind, string> = {
  pause: 'Заданная тишина перед следующей строкой',
  stop: 'Автоматическое продолжение остановлено',
  loop: 'Циклическая подложка с ограничением времени',
  overlay: 'Служебная вставка с приглушением музыки',
  'time-marker': 'Временная отметка очереди',
};

function clockDuration(ms: number): string {
  const total = Math.max(0, Math.round(ms / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  const two = (n: number) => String(n).padStart(2, '0');
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${m}:${two(s)}`;
}

export interface StatusLineInputs {
  error: string | null;
  audio: AudioStatus;
  broadcast: BroadcastStatus;
  liveError: string;
  command: CommandState | null;
  now: number;
  playingCartKeys: string[];
  desktop: boolean;
}

export interface ShownLine {
  text: string;
  values?: Record<string, string | number>;
  // Parts shown after the main text, each translated on its own.
  parts?: ShownLine[];
}

export function statusLine(s: StatusLineInputs): ShownLine {
  const b = s.broadcast as unknown as {
    state: string;
    codec?: string;
    bitrateKbps?: number;
    bytesSent?: number;
    droppedPcmChunks?: number;
    reconnectAttempts?: number;
  };
  if (s.error) return { text: s.error };
  if (b.state === 'failed') return { text: 'LIVE не подключён · {0}', values: { 0: s.liveError } };
  if (b.state === 'live') {
    const dropped = b.droppedPcmChunks ?? 0;
    return {
      text: 'LIVE Velvicast · {0} {1} кбит/с · отправлено {2}{3}',
      values: { 0: b.codec ?? 'MP3', 1: b.bitrateKbps ?? 0, 2: shownBytes(b.bytesSent ?? 0), 3: '' },
      parts: dropped > 0 ? [{ text: ' · потеряно PCM-блоков {0}', values: { 0: dropped } }] : undefined,
    };
  }
  if (b.state === 'reconnecting')
    return {
      text: 'Переподключение LIVE · попытка {0} · {1}',
      values: { 0: b.reconnectAttempts ?? 0, 1: s.liveError },
    };
  if (s.audio.recording) {
    const dropped = s.audio.recordingDroppedChunks;
    return {
      text: 'Идёт запись мастер-шины · {0}{1}',
      values: { 0: clockDuration(s.audio.recordingDurationMs), 1: '' },
      parts: dropped > 0 ? [{ text: ' · пропущено блоков {0}', values: { 0: dropped } }] : undefined,
    };
  }
  if (s.command) {
    const parts: ShownLine[] = [{ text: ' · ' }, { text: COMMAND_DESCRIPTIONS[s.command.kind] }];
    if (s.command.until !== undefined) parts.push({ text: ' · ' + clockDuration(s.command.until - s.now) });
    return { text: s.command.label, parts };
  }
  if (s.audio.transitioning)
    return { text: 'Двухдековый переход · {0}%', values: { 0: Math.round(s.audio.transitionProgress * 100) } };
  if (s.playingCartKeys.length > 0)
    return { text: 'Быстрые джинглы {0} · ducking активен', values: { 0: s.playingCartKeys.join(', ') } };
  if (s.audio.overlaying) return { text: 'Служебная вставка поверх музыкальной деки · ducking активен' };
  return {
    text: s.desktop ? 'Локальная студия готова · LIVE выключен' : 'Откройте Windows EXE для воспроизведения и LIVE',
  };
}

export function clockTexts(now: Date, locale: string): { time: string; toHour: string; day: string } {
  const next = new Date(now);
  next.setMinutes(0, 0, 0);
  next.setHours(next.getHours() + 1);
  const left = Math.ceil((next.getTime() - now.getTime()) / 1000);
  const two = (n: number) => String(n).padStart(2, '0');
  return {
    time: now.toLocaleTimeString(locale),
    toHour: `${two(Math.floor(left / 60))}:${two(left % 60)}`,
    day: now.toLocaleDateString(locale, { weekday: 'short', day: 'numeric', month: 'numeric' }),
  };
}

// Undo and redo of the on-air playlist by content signature; the last 50 states each way.
export class PlaylistHistory<T> {
  undoStack: T[] = [];
  redoStack: T[] = [];
  private remembered: T;
  private rememberedSignature: string;
  private fromHistory = false;

  constructor(
    initial: T,
    private readonly signature: (list: T) => string,
    private readonly limit = 50,
  ) {
    this.remembered = initial;
    this.rememberedSignature = signature(initial);
  }

  // Called on every change of the list.
  observe(list: T): void {
    const sig = this.signature(list);
    if (this.fromHistory) {
      this.fromHistory = false;
      this.remembered = list;
      this.rememberedSignature = sig;
      return;
    }
    if (sig === this.rememberedSignature) return;
    this.undoStack = [...this.undoStack, this.remembered].slice(-this.limit);
    this.redoStack = [];
    this.remembered = list;
    this.rememberedSignature = sig;
  }

  undo(current: T): T | null {
    const previous = this.undoStack.at(-1);
    if (previous === undefined) return null;
    this.undoStack = this.undoStack.slice(0, -1);
    this.redoStack = [...this.redoStack, current].slice(-this.limit);
    this.fromHistory = true;
    return previous;
  }

  // Forgets both stacks: `list` (a project just opened) is where the history starts again.
  reset(list: T): void {
    this.undoStack = [];
    this.redoStack = [];
    this.fromHistory = false;
    this.remembered = list;
    this.rememberedSignature = this.signature(list);
  }

  redo(current: T): T | null {
    const next = this.redoStack.at(-1);
    if (next === undefined) return null;
    this.redoStack = this.redoStack.slice(0, -1);
    this.undoStack = [...this.undoStack, current].slice(-this.limit);
    this.fromHistory = true;
    return next;
  }
}

export function splitterMediaWidth(contentWidth: number, contentRight: number, pointerX: number): number {
  return Math.max(320, Math.min(contentWidth - 460, contentRight - pointerX));
}
