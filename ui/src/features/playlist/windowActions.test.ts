import { describe, expect, it, vi } from 'vitest';
import { newDraft, readRecentPlaylists } from './draftFiles';
import { PLAYLIST_NOTICES, savedDraftNotice, windowSaveAnswer } from './usePlaylistEditor';
import { WINDOW_NOTICES, windowWorkspaceActions } from './windowActions';

// A window client whose main window answers each action type as the table says (a rejection refuses it).
function fakeClient(answers: Record<string, () => Promise<string | null>>) {
  const sent: string[] = [];
  return {
    sent,
    send: vi.fn((action: { type: string }) => {
      sent.push(action.type);
      return (answers[action.type] ?? (() => Promise.resolve(null)))();
    }),
    editField: vi.fn(() => Promise.resolve(null)),
  };
}

function ui() {
  return { notices: [] as string[], errors: [] as (string | null)[] };
}

describe('window actions', () => {
  it.each<[string, 'append' | 'save' | 'exportM3u8' | 'open', string, string]>([
    ['append', 'append', 'append', WINDOW_NOTICES.appended],
    ['save', 'save', 'save', WINDOW_NOTICES.saved],
    ['export', 'exportM3u8', 'export', WINDOW_NOTICES.exported],
    ['open', 'open', 'open', WINDOW_NOTICES.opened],
  ])('%s: the notice follows a carried-out action and never a refused one', async (_, name, type, notice) => {
    for (const outcome of ['refused', 'done'] as const) {
      const shown = ui();
      const client = fakeClient({
        [type]: () =>
          outcome === 'refused'
            ? Promise.reject(new Error('Главное окно временно недоступно. Действие не выполнено.'))
            : Promise.resolve(type === 'append' ? null : '/p/a.vlvcdraft'),
      });
      const actions = windowWorkspaceActions(client, {
        setError: (t) => shown.errors.push(t),
        setNotice: (t) => shown.notices.push(t),
        confirm: async () => true,
      });
      await actions[name]();
      if (outcome === 'refused') {
        expect(shown.notices).toEqual([]);
        expect(shown.errors).toEqual(['Главное окно временно недоступно. Действие не выполнено.']);
      } else {
        expect(shown.notices).toEqual([notice]);
        expect(shown.errors).toEqual([null]);
      }
    }
  });

  it('shows no notice when a file dialog was cancelled, and schedules only a saved file', async () => {
    const shown = ui();
    const client = fakeClient({ save: () => Promise.resolve(null), open: () => Promise.resolve(null) });
    const actions = windowWorkspaceActions(client, {
      setError: (t) => shown.errors.push(t),
      setNotice: (t) => shown.notices.push(t),
      confirm: async () => true,
    });
    await actions.save();
    await actions.open();
    await actions.schedule();
    expect(shown.notices).toEqual([]);
    expect(client.sent).toEqual(['save', 'open', 'save']);
  });
});

describe('notice after saving a draft', () => {
  const draft = { ...newDraft(), title: 'Утро' };

  it('says the file is saved and lists it when the recent list takes it', () => {
    const data = new Map<string, string>();
    const storage = {
      getItem: (k: string) => data.get(k) ?? null,
      setItem: (k: string, v: string) => void data.set(k, v),
    };
    expect(savedDraftNotice(storage, '/p/Утро.vlvcdraft', draft)).toBe(PLAYLIST_NOTICES.saved);
    expect(readRecentPlaylists(storage).map((e) => e.path)).toEqual(['/p/Утро.vlvcdraft']);
  });

  it('says the recent list was not updated when storing it fails', () => {
    const storage = {
      getItem: () => null,
      setItem: () => {
        throw new DOMException('full', 'QuotaExceededError');
      },
    };
    expect(savedDraftNotice(storage, '/p/Утро.vlvcdraft', draft)).toBe(
      'Файл сохранён, но список недавних плейлистов не обновлён. Откройте файл через «Открыть».',
    );
  });
});

describe('a save asked from the detached window', () => {
  // What the main window wrote (or null: the dialog was cancelled), and what the window then shows.
  it.each<[string, { path: string; notice: string } | null, string[], (string | null)[]]>([
    ['saved and listed', { path: '/p/a.vlvcdraft', notice: PLAYLIST_NOTICES.saved }, [WINDOW_NOTICES.saved], [null]],
    ['cancelled', null, [], [null]],
    [
      'saved but not listed',
      { path: '/p/a.vlvcdraft', notice: PLAYLIST_NOTICES.recentFailed },
      [],
      [PLAYLIST_NOTICES.recentFailed],
    ],
  ])('%s', async (_, written, notices, errors) => {
    const shown = ui();
    const client = fakeClient({ save: async () => windowSaveAnswer(written) });
    const actions = windowWorkspaceActions(client, {
      setError: (t) => shown.errors.push(t),
      setNotice: (t) => shown.notices.push(t),
      confirm: async () => true,
    });
    await actions.save();
    expect(shown.notices).toEqual(notices);
    expect(shown.errors).toEqual(errors);
  });

  it('is not scheduled when the recent list did not take it', async () => {
    const client = fakeClient({
      save: async () => windowSaveAnswer({ path: '/p/a.vlvcdraft', notice: PLAYLIST_NOTICES.recentFailed }),
    });
    const errors: (string | null)[] = [];
    const actions = windowWorkspaceActions(client, {
      setError: (t) => errors.push(t),
      setNotice: () => undefined,
      confirm: async () => true,
    });
    await actions.schedule();
    expect(client.sent).toEqual(['save']);
    expect(errors).toEqual([PLAYLIST_NOTICES.recentFailed]);
  });
});
