// What the main window's root offers the panels built inside it: the studio state it owns and the
// operations on it. Panels read it with `useStudio()`; they keep no copy of studio state of their own.
import type { MicrophoneControl } from '../../features/microphone/microphoneControl';
import type { RecordingControl } from '../../features/recording/RecordingPanel';
import { createContext, useContext } from 'react';
import type { AudioStatus, BroadcastStatus, MicrophoneStatus } from '../../platform/commands.generated';
import type { MediaItem } from '../../features/library/mediaItem';
import type { StudioLibrary } from '../../features/library/useStudioLibrary';
import type { CartPad } from '../../features/onair/cartPads';
import type { CartController } from '../../features/onair/cartController';
import type { PlaylistEntry } from '../../features/onair/playlistLibrary';
import type { PlaybackOrder, PlayoutEngine, ShownError } from '../../features/onair/playoutEngine';
import type { RotationEvent } from '../../features/onair/rotation';
import type { CommandState, StudioSettings } from '../../features/onair/studioState';
import type { FileNormalizationState } from '../../features/database/useFileNormalization';
import type { LiveSummary } from '../../features/live/liveSummary';
import type { LiveSummaryActions } from '../../features/live/LivePanel';

export interface StudioApi {
  desktop: boolean;
  // Status records of the 250 ms poll.
  audio: AudioStatus;
  microphone: MicrophoneStatus;
  // The one microphone control of the studio (MIC button, shortcut, mixer, talk keys).
  microphoneControl: MicrophoneControl;
  // The studio's recording switch (REC button, shortcut, the LIVE panel's offer).
  recordingControl: RecordingControl;
  // Whether the LIVE settings dialog is open (the LIVE panel shows it).
  liveSettingsOpen: boolean;
  setLiveSettingsOpen(open: boolean): void;
  // Docks a detached mixer console, else shows or hides the mixer dock.
  toggleMixer(): Promise<void>;
  broadcast: BroadcastStatus;
  // Studio data.
  library: StudioLibrary;
  playlist: PlaylistEntry[];
  setPlaylist(list: PlaylistEntry[]): void;
  pads: CartPad[];
  setPads(pads: CartPad[]): void;
  selectedMedia: MediaItem | null;
  settings: StudioSettings;
  updateSettings(patch: Partial<StudioSettings>): void;
  order: PlaybackOrder;
  setOrder(order: PlaybackOrder): void;
  rotationHistory: readonly RotationEvent[];
  // Playout.
  engine: PlayoutEngine;
  carts: CartController;
  command: CommandState | null;
  // Root flags.
  maintenance: boolean;
  setMaintenance(on: boolean): void;
  // While the backup dialog is open the shortcuts are off.
  backupDialogOpen: boolean;
  now: number;
  // Messages.
  showError(error: ShownError | string): void;
  clearError(): void;
  // Actions.
  requestClose(): void;
  // The verified station profile's title becomes the project's station name.
  setStationName(name: string): void;
  // For the panels: a play that went on air outside the playout (the silence fallback), the route probe.
  recordPlay(media: MediaItem, kind: 'track', source: string): void;
  openRouteProbe(): void;
  // The file loudness normalisation of the music database (its fieldset sits in the sound dialog).
  fileNormalization?: FileNormalizationState;
  undo(): void;
  redo(): void;
  // The selected row of the on-air playlist: removed, or swapped with its neighbour.
  removeSelected(): void;
  moveSelected(delta: -1 | 1): void;
  saveProject(): Promise<void>;
  // The LIVE panel hands over what the header, the banner slot and the status line show of LIVE.
  onLiveSummary(summary: LiveSummary, actions: LiveSummaryActions): void;
}

export const StudioContext = createContext<StudioApi | null>(null);

export function useStudio(): StudioApi {
  const api = useContext(StudioContext);
  if (!api) throw new Error('useStudio outside the studio root');
  return api;
}
