// What the main window shows of the playlist editor: in a plain browser the workspace as a dialog.
import { useSyncExternalStore } from 'react';
import type { MediaItem } from '../library/mediaItem';
import { GeneratorDialog } from './GeneratorDialog';
import { PlaylistWorkspace } from './PlaylistWorkspace';
import type { PlaylistEditor } from './usePlaylistEditor';

export function PlaylistEditorHost({ editor, library }: { editor: PlaylistEditor; library: readonly MediaItem[] }) {
  const doc = useSyncExternalStore(editor.workspace.subscribe, () => editor.workspace.document);
  const generator = editor.generatorOpen && (
    <GeneratorDialog
      library={library}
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
            previewingId={null}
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
