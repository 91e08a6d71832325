// Places of the main window's layout that the panels fill, each from the studio state of `useStudio()`:
// the recording, microphone and LIVE controls of the on-air panel, the mixer dock, and the floating
// panels (pre-listen, cue and transition editors, the studio keys and the schedule runner).
import { useEffect, useMemo, useRef, useState } from 'react';
import { useStudio } from './studioContext';
import { LivePanel } from '../../features/live/LivePanel';
import { MicrophonePanel } from '../../features/microphone/MicrophonePanel';
import { FileNormalizationPanel } from '../../features/database/FileNormalizationPanel';
import { RecordingPanel, offerRecording } from '../../features/recording/RecordingPanel';
import { PrelistenPlayer } from '../../features/prelisten/PrelistenPlayer';
import {
  nextPanel,
  reportShownPrelisten,
  requestTransitionEditor,
  subscribePanelRequests,
  type PanelRequest,
} from '../../features/prelisten/panelRequests';
import type { MediaItem } from '../../features/library/mediaItem';
import { TransitionEditor } from '../../features/transitions/TransitionEditor';
import { transitionWindow } from '../../features/transitions/transitionModel';
import { CueEditor } from '../../features/cues/CueEditor';
import { cartFieldsFromMediaDefaults, cartPadAsMediaDefaults } from '../../features/onair/cartPads';
import { CART_ACTIONS, type CartAction, type StudioAction } from '../../features/shortcuts/shortcuts';
import { studioShortcutLabel } from '../../features/shortcuts/shortcutStore';
import { registerStudioActions } from '../../features/shortcuts/studioActions';
import { useShortcutBindings, useStudioShortcuts } from '../../features/shortcuts/useStudioShortcuts';
import { formatDuration, entryMedia, type PlaylistEntry } from '../../features/onair/playlistLibrary';
import type { TrackEntry } from '../../features/library/trackCues';
import { t } from '../../i18n/language';

const storedLabel = (action: StudioAction) => studioShortcutLabel(action, t);

// What the transition editor's analysis gives a library item.
const analysedFields = (m: MediaItem): Partial<MediaItem> => ({
  durationMs: m.durationMs,
  audibleStartMs: m.audibleStartMs,
  audibleEndMs: m.audibleEndMs,
  suggestedFadeInMs: m.suggestedFadeInMs,
  suggestedFadeOutMs: m.suggestedFadeOutMs,
  suggestedOverlapMs: m.suggestedOverlapMs,
  analysisState: m.analysisState,
});

// Transport row of the on-air panel, after play/stop/next: record, microphone and LIVE controls.
export function RecordControlsSlot() {
  const s = useStudio();
  return (
    <RecordingPanel
      desktop={s.desktop}
      audio={s.audio}
      showError={(text) => s.showError(text)}
      clearError={s.clearError}
      formatDuration={(ms) => formatDuration(ms)}
      control={s.recordingControl}
    />
  );
}

export function MicrophoneControlsSlot() {
  const s = useStudio();
  return (
    <MicrophonePanel
      desktop={s.desktop}
      audio={s.audio}
      microphone={s.microphone}
      maintenance={s.maintenance}
      inputDevice={s.settings.inputDevice}
      microphoneVolume={s.settings.microphoneVolume}
      monitorVolume={s.settings.monitorVolume}
      updateSettings={s.updateSettings}
      showError={(text) => s.showError(text)}
      clearError={s.clearError}
      shortcutLabel={storedLabel('toggleMicrophone')}
      fileNormalization={s.fileNormalization && <FileNormalizationPanel state={s.fileNormalization} />}
      control={s.microphoneControl}
    />
  );
}

function currentMedia(playlist: readonly PlaylistEntry[], id: string) {
  const row = playlist.find((e) => e.id === id);
  return row && (row.kind === 'track' || row.kind === 'loop') ? row.media : null;
}

export function LiveControlsSlot() {
  const s = useStudio();
  const playing = s.audio.state !== 'stopped';
  const metadataMedia = (playing ? currentMedia(s.playlist, s.engine.current.id) : null) ?? s.selectedMedia;
  const library = s.library.studio.library;
  const playlistReady = s.playlist.some(
    (e) => e.kind === 'track' && !!e.media.nativePath && e.media.availability !== 'missing',
  );
  return (
    <LivePanel
      desktop={s.desktop}
      broadcast={s.broadcast}
      audio={s.audio}
      now={s.now}
      metadataMedia={metadataMedia}
      library={library}
      playlistReady={playlistReady}
      maintenance={s.maintenance}
      recording={s.audio.recording}
      showError={(text) => s.showError(text)}
      clearError={s.clearError}
      cancelPlan={() => s.engine.cancelTransitionPlan()}
      recordPlay={(media, kind, source) => s.recordPlay(media, kind, source)}
      offerRecording={offerRecording}
      openRouteProbe={() => s.openRouteProbe()}
      onStationName={s.setStationName}
      settingsOpen={s.liveSettingsOpen}
      onSettingsOpen={s.setLiveSettingsOpen}
      shortcutLabel={storedLabel('openLiveSettings')}
      onSummary={s.onLiveSummary}
    />
  );
}

// The studio keys: every action of the studio registered under its name, then dispatched.
function StudioKeys() {
  const s = useStudio();
  const latest = useRef(s);
  latest.current = s;
  const { bindings } = useShortcutBindings(s.maintenance);
  useStudioShortcuts({
    bindings,
    disabled: s.maintenance || s.backupDialogOpen,
    showError: (text) => latest.current.showError(text),
  });
  useEffect(() => {
    const cart = (key: string) => () => latest.current.carts.triggerCart(key);
    return registerStudioActions({
      togglePlayback: () => latest.current.engine.togglePlayback(),
      toggleMicrophone: () => latest.current.microphoneControl.toggleMicrophone(),
      openLiveSettings: () => latest.current.setLiveSettingsOpen(true),
      toggleRecording: () => latest.current.recordingControl.toggleRecording(),
      toggleMixer: () => latest.current.toggleMixer(),
      nextTrack: () => latest.current.engine.advance(false),
      removeSelected: () => latest.current.removeSelected(),
      moveUp: () => latest.current.moveSelected(-1),
      moveDown: () => latest.current.moveSelected(1),
      saveProject: () => latest.current.saveProject(),
      undo: () => latest.current.undo(),
      redo: () => latest.current.redo(),
      ...(Object.fromEntries(CART_ACTIONS.map((a) => [a, cart(a.slice('cart:'.length))])) as Record<
        CartAction,
        () => unknown
      >),
    });
  }, []);
  return null;
}

// Floating panels and dialogs of the studio: pre-listen, cue and transition editors, and the keys.
export function StudioPanelsSlot() {
  const s = useStudio();
  const [request, setRequest] = useState<PanelRequest | null>(null);
  useEffect(() => subscribePanelRequests((r) => setRequest((shown) => nextPanel(shown, r))), []);
  const shownPrelisten = request?.kind === 'prelisten' ? request : null;
  useEffect(() => {
    reportShownPrelisten(
      shownPrelisten ? { mediaId: shownPrelisten.media.id, cartId: shownPrelisten.cartId ?? null } : null,
    );
  }, [shownPrelisten]);
  useEffect(() => () => reportShownPrelisten(null), []);
  const transitionRows = useMemo(() => {
    if (request?.kind !== 'transition') return null;
    return transitionWindow(s.playlist, request.rowId, request.count);
  }, [request, s.playlist]);
  // A third row is offered when the row after B is a track.
  const thirdRowOffered = (() => {
    if (!transitionRows || transitionRows.length !== 2) return false;
    const b = s.playlist.findIndex((e) => e.id === transitionRows[1].id);
    return b >= 0 && s.playlist[b + 1]?.kind === 'track';
  })();
  const cueRow = request?.kind === 'cue' ? s.playlist.find((e) => e.id === request.rowId) : undefined;
  const cuePad = request?.kind === 'cart-cue' ? s.pads.find((p) => p.id === request.padId) : undefined;
  const cuePadItem = cuePad && cartPadAsMediaDefaults(cuePad);
  useEffect(() => {
    if (request?.kind === 'transition' && !transitionRows) {
      s.showError(t('Для перехода нужны соседние треки без команды между ними.'));
      setRequest(null);
    }
  }, [request, transitionRows, s]);
  const updateRows = (updates: Record<string, Partial<TrackEntry>>) =>
    s.setPlaylist(s.playlist.map((e) => (e.kind === 'track' && updates[e.id] ? { ...e, ...updates[e.id] } : e)));
  return (
    <>
      <StudioKeys />
      {request?.kind === 'prelisten' && (
        <PrelistenPlayer
          key={request.at}
          media={request.media}
          onClose={() => setRequest(null)}
          formatDuration={(ms) => formatDuration(ms)}
        />
      )}
      {transitionRows && (
        <TransitionEditor
          key={request?.at}
          rows={transitionRows}
          onSave={(updates) => {
            updateRows(updates);
            setRequest(null);
          }}
          onClose={() => setRequest(null)}
          onAnalyzed={(analysed) => {
            const byId = new Map(analysed.map((m) => [m.id, m]));
            s.library.updateStudio((st) => ({
              ...st,
              library: st.library.map((m) => {
                const a = byId.get(m.id);
                return a ? { ...m, ...analysedFields(a) } : m;
              }),
            }));
          }}
          onDurationMeasured={(mediaId, durationMs) =>
            s.library.updateStudio((st) => ({
              ...st,
              library: st.library.map((m) => (m.id === mediaId ? { ...m, durationMs } : m)),
            }))
          }
          onThreeTracks={thirdRowOffered ? () => requestTransitionEditor(transitionRows[0].id, 3) : undefined}
        />
      )}
      {cueRow && entryMedia(cueRow) && cueRow.kind === 'track' && (
        <CueEditor
          key={request?.at}
          item={{
            ...cueRow.media,
            defaultCueInMs: cueRow.cueInMs ?? cueRow.media.defaultCueInMs,
            defaultCueOutMs: cueRow.cueOutMs ?? cueRow.media.defaultCueOutMs,
            defaultFadeInMs: cueRow.fadeInMs ?? cueRow.media.defaultFadeInMs,
            defaultFadeOutMs: cueRow.fadeOutMs ?? cueRow.media.defaultFadeOutMs,
            defaultOverlapMs: cueRow.overlapNextMs ?? cueRow.media.defaultOverlapMs,
          }}
          variant="track"
          onSave={(d) => {
            updateRows({
              [cueRow.id]: {
                cueInMs: d.defaultCueInMs,
                cueOutMs: d.defaultCueOutMs,
                fadeInMs: d.defaultFadeInMs,
                fadeOutMs: d.defaultFadeOutMs,
                overlapNextMs: d.defaultOverlapMs,
                transitionEdited: true,
              },
            });
            setRequest(null);
          }}
          onClose={() => setRequest(null)}
        />
      )}
      {cuePad && cuePadItem && (
        <CueEditor
          key={request?.at}
          item={cuePadItem}
          variant="cart"
          onSave={(d) => {
            s.carts.updateCart(cuePad.id, cartFieldsFromMediaDefaults(d));
            setRequest(null);
          }}
          onClose={() => setRequest(null)}
        />
      )}
    </>
  );
}
