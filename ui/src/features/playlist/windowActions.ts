// The detached playlist window's edits and file actions, each sent to the main window as an action.
// A refused action shows its text; the success notice of an action appears only once the main window
// has carried it out.
// Contract: windowWorkspaceActions, WindowActionsUi, WINDOW_NOTICES.
import type { WorkspaceActions } from './PlaylistWorkspace';
import type { PlaylistWindowClient } from './windowClient';

export const WINDOW_NOTICES = {
  appended: 'Копия добавлена в конец эфирного плейлиста. Воспроизведение не запускалось.',
  saved: 'Подготовленный плейлист сохранён в файл.',
  exported: 'M3U8 сохранён: только локальные треки, без команд и переходов.',
  opened: 'Плейлист открыт отдельно от эфира.',
} as const;

export interface WindowActionsUi {
  setError(text: string | null): void;
  setNotice(text: string): void;
  confirm(text: string): Promise<boolean>;
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function windowWorkspaceActions(
  client: Pick<PlaylistWindowClient, 'send' | 'editField'>,
  ui: WindowActionsUi,
): WorkspaceActions {
  // The action's answer, or undefined when it was refused (its text is then shown).
  const run = async (promise: Promise<string | null>): Promise<string | null | undefined> => {
    try {
      const value = await promise;
      ui.setError(null);
      return value;
    } catch (e) {
      ui.setError(errorText(e));
      return undefined;
    }
  };
  // A file action that answers a path: cancelled dialogs answer none and show no notice.
  const withPath = async (promise: Promise<string | null>, notice: string) => {
    const path = await run(promise);
    if (path) ui.setNotice(notice);
    return path;
  };
  return {
    addMedia: (ids, index) => run(client.send({ type: 'add', ids, ...(index === undefined ? {} : { index }) })),
    remove: (id) => run(client.send({ type: 'remove', id })),
    move: (id, index) => run(client.send({ type: 'move', id, index })),
    clear: () => run(client.send({ type: 'clear' })),
    newDocument: () => run(client.send({ type: 'new' })),
    setTitle: (value) => run(client.editField('title', value)),
    setDate: (value) => run(client.editField('date', value)),
    setTime: (value) => run(client.editField('time', value)),
    preview: (id) => run(client.send({ type: 'preview', id })),
    append: async () => {
      if ((await run(client.send({ type: 'append' }))) !== undefined) ui.setNotice(WINDOW_NOTICES.appended);
    },
    generate: () => run(client.send({ type: 'generate' })),
    schedule: () =>
      run(client.send({ type: 'save' }).then((path) => (path ? client.send({ type: 'schedule', path }) : null))),
    save: () => withPath(client.send({ type: 'save' }), WINDOW_NOTICES.saved),
    exportM3u8: () => withPath(client.send({ type: 'export' }), WINDOW_NOTICES.exported),
    open: () => withPath(client.send({ type: 'open' }), WINDOW_NOTICES.opened),
    openSaved: (path) => run(client.send({ type: 'openSaved', path })),
    confirm: (text) => ui.confirm(text),
  };
}
