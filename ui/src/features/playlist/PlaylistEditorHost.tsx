// What the main window shows of the playlist editor: in a plain browser the workspace as a dialog.
import { useMemo, useSyncExternalStore } from 'react';
import type { MediaItem } from '../library/mediaItem';
import type { RotationEvent } from '../rotation/rotation';
import { PLANNED_ROTATION_KEY, generatorReservations, readPlannedRotation } from '../schedule/plannedRotation';
import type { ScheduleTask } from '../schedule/scheduleTasks';
import { GeneratorDialog } from './GeneratorDialog';
import { PlaylistWorkspace } from './PlaylistWorkspace';
import type { PlaylistEditor } from './usePlaylistEditor';

export function PlaylistEditorHost({
  editor,
  library,
  history,
  schedule,
}: {
  editor: PlaylistEditor;
  library: readonly MediaItem[];
  history: readonly RotationEvent[];
  schedule: readonly ScheduleTask[];
}) {
  const doc = useSyncExternalStore(editor.workspace.subscribe, () => editor.workspace.document);
  // The stored plans are read each time the generator opens.
  const reservations = useMemo(() => {
    if (!editor.generatorOpen) return [];
    let raw: string | null = null;
    try {
      raw = window.localStorage.getItem(PLANNED_ROTATION_KEY);
    } catch {
      raw = null;
    }
    return generatorReservations(readPlannedRotation(raw), schedule);
  }, [editor.generatorOpen, schedule]);
  const generator = editor.generatorOpen && (
    <GeneratorDialog
      library={library}
      history={history}
      reservations={reservations}
      plannedDate={doc.plannedDate}
      onApply={editor.applyGenerated}
      onClose={editor.closeGenerator}
    />
  );
  if (!editor.dialogOpen) return generator || null;
  return (
    <>
      {generator}
      <div className="modal-backdrop">
        <div className="playlist-dialog" role="dialog" aria-modal="true">
          <PlaylistWorkspace
            windowed={false}
            media={library}
            document={doc}
            savedPlaylists={editor.saved}
            previewingId={editor.previewingId}
            desktop={false}
            actions={editor.actions}
            notice={editor.notice}
            error={editor.workspace.error}
            onClose={editor.closeDialog}
          />
        </div>
      </div>
    </>
  );
}
