// Root of the window labelled "playlist": the detached preparation playlist. It shows the main window's
// snapshots, sends every edit back as an action, remembers its place, pins and closes itself safely.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { Pin, VolumeX } from 'lucide-react';
import { useUiLanguage } from '../../i18n/language';
import { confirmDialog, emitTo, getCurrentWindow, invoke, isInShell, listen } from '../../platform/shell';
import { PlaylistWorkspace, type WorkspaceActions } from '../../features/playlist/PlaylistWorkspace';
import { PlaylistWindowClient } from '../../features/playlist/windowClient';
import { PLAYLIST_GEOMETRY_KEY } from '../../features/playlist/windowController';
import { newDraft } from '../../features/playlist/draftFiles';
import '../../features/playlist/playlist.css';

const WAITING = 'Ожидание главного окна студии. Изменения временно недоступны.';
const STILL_UNANSWERED = 'Дождитесь подтверждения изменений, затем закройте редактор.';
const APPLYING = 'Применение изменений…';

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

function saveGeometry(): void {
  try {
    const scale = window.devicePixelRatio || 1;
    const geometry = {
      x: Math.round(window.screenX * scale),
      y: Math.round(window.screenY * scale),
      width: window.innerWidth,
      height: window.innerHeight,
    };
    window.localStorage.setItem(PLAYLIST_GEOMETRY_KEY, JSON.stringify(geometry));
  } catch {
    // A place that cannot be remembered only costs the next opening its position.
  }
}

export function PlaylistWindow() {
  const { t } = useUiLanguage();
  const client = useMemo(
    () =>
      new PlaylistWindowClient({
        emitTo,
        listen: (event, handler) => listen(event, (e) => handler(e.payload)),
        now: () => Date.now(),
        newId: () => crypto.randomUUID(),
        setTimeout: (fn, ms) => window.setTimeout(fn, ms),
        clearTimeout: (h) => window.clearTimeout(h as number),
      }),
    [],
  );
  const state = useSyncExternalStore(client.subscribe, () => client.current);
  const [, setClock] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const [closeError, setCloseError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [pinned, setPinned] = useState(false);
  const pinning = useRef(false);
  const closing = useRef(false);

  useEffect(() => {
    document.documentElement.classList.add('playlist-window-document');
    void client.start();
    const clock = window.setInterval(() => setClock((n) => n + 1), 500);
    return () => {
      document.documentElement.classList.remove('playlist-window-document');
      window.clearInterval(clock);
      client.dispose();
    };
  }, [client]);

  // Geometry 300 ms after the last move or resize, and once at mount.
  useEffect(() => {
    saveGeometry();
    let timer = 0;
    let last = `${window.screenX},${window.screenY},${window.innerWidth},${window.innerHeight}`;
    const later = () => {
      window.clearTimeout(timer);
      timer = window.setTimeout(saveGeometry, 300);
    };
    const watch = window.setInterval(() => {
      const now = `${window.screenX},${window.screenY},${window.innerWidth},${window.innerHeight}`;
      if (now !== last) {
        last = now;
        later();
      }
    }, 250);
    return () => {
      window.clearInterval(watch);
      window.clearTimeout(timer);
    };
  }, []);

  useEffect(() => {
    if (!isInShell()) return;
    invoke('playlist_window_topmost', {})
      .then((on) => setPinned(on === true))
      .catch(() => undefined);
  }, []);

  const close = useCallback(async () => {
    if (closing.current) return;
    closing.current = true;
    try {
      const until = Date.now() + 3_000;
      while (client.pendingCount > 0 && client.fresh() && Date.now() < until)
        await new Promise((r) => setTimeout(r, 25));
      if (client.pendingCount > 0 && client.fresh()) {
        setCloseError(STILL_UNANSWERED);
        return;
      }
      await invoke('playlist_window_close');
    } catch (e) {
      setCloseError(errorText(e));
    } finally {
      closing.current = false;
    }
  }, [client]);

  useEffect(() => {
    if (!isInShell()) return;
    let unlisten: (() => void) | null = null;
    void getCurrentWindow()
      .onCloseRequested(() => void close())
      .then((u) => (unlisten = u));
    return () => unlisten?.();
  }, [close]);

  const togglePin = async () => {
    if (pinning.current) return;
    pinning.current = true;
    try {
      setPinned((await invoke('playlist_window_topmost', { enabled: !pinned })) === true);
    } catch (e) {
      setError(errorText(e));
    } finally {
      pinning.current = false;
    }
  };

  const run = (promise: Promise<unknown>) =>
    promise.then(
      (value) => {
        setError(null);
        return value;
      },
      (e) => {
        setError(errorText(e));
        return null;
      },
    );
  const actions: WorkspaceActions = {
    addMedia: (ids, index) => run(client.send({ type: 'add', ids, ...(index === undefined ? {} : { index }) })),
    remove: (id) => run(client.send({ type: 'remove', id })),
    move: (id, index) => run(client.send({ type: 'move', id, index })),
    clear: () => run(client.send({ type: 'clear' })),
    newDocument: () => run(client.send({ type: 'new' })),
    setTitle: (value) => run(client.editField('title', value)),
    setDate: (value) => run(client.editField('date', value)),
    setTime: (value) => run(client.editField('time', value)),
    preview: (id) => run(client.send({ type: 'preview', id })),
    append: () =>
      run(client.send({ type: 'append' })).then(() =>
        setNotice('Копия добавлена в конец эфирного плейлиста. Воспроизведение не запускалось.'),
      ),
    generate: () => run(client.send({ type: 'generate' })),
    schedule: () =>
      run(client.send({ type: 'save' }).then((path) => (path ? client.send({ type: 'schedule', path }) : null))),
    save: () =>
      run(client.send({ type: 'save' })).then((path) => path && setNotice('Подготовленный плейлист сохранён в файл.')),
    exportM3u8: () =>
      run(client.send({ type: 'export' })).then(
        (path) => path && setNotice('M3U8 сохранён: только локальные треки, без команд и переходов.'),
      ),
    open: () =>
      run(client.send({ type: 'open' })).then((path) => path && setNotice('Плейлист открыт отдельно от эфира.')),
    openSaved: (path) => run(client.send({ type: 'openSaved', path })),
    confirm: (text) => (isInShell() ? confirmDialog(text) : Promise.resolve(window.confirm(text))),
  };

  const snapshot = state.snapshot;
  const theme = snapshot?.theme === 'light' || snapshot?.theme === 'warm' ? snapshot.theme : 'dark';
  const fresh = client.fresh();
  const blocked = !fresh || !snapshot || snapshot.disabled || closeError !== null;
  const shownError = closeError ?? snapshot?.error ?? null;
  const applying = client.applying();
  const headerActions = (
    <>
      <button
        type="button"
        disabled={!snapshot?.previewingId}
        onClick={() => void run(client.send({ type: 'previewStop' }))}
      >
        <VolumeX size={14} />
        {t('Стоп прослушивания')}
      </button>
      <button
        type="button"
        aria-pressed={pinned}
        title={pinned ? t('Открепить окно') : t('Закрепить окно поверх остальных')}
        onClick={() => void togglePin()}
      >
        <Pin size={14} />
        {t('Поверх окон')}
      </button>
    </>
  );

  return (
    <main
      className="studio-shell playlist-window-shell"
      data-theme={theme === 'warm' ? 'light' : theme}
      data-palette={theme}
    >
      {(blocked || applying) && (
        <div className="playlist-window-notice" role={shownError ? 'alert' : 'status'}>
          <span>
            {shownError ? t(shownError) : !fresh || !snapshot || snapshot.disabled ? t(WAITING) : t(APPLYING)}
          </span>
          {blocked && (
            <button
              type="button"
              onClick={() => {
                setCloseError(null);
                void close();
              }}
            >
              {t('Закрыть окно')}
            </button>
          )}
        </div>
      )}
      <div className="playlist-window-body" {...((blocked || applying) && { inert: true })}>
        <PlaylistWorkspace
          windowed
          media={snapshot?.media ?? []}
          document={state.document ?? snapshot?.document ?? newDraft()}
          savedPlaylists={snapshot?.saved ?? []}
          previewingId={snapshot?.previewingId ?? null}
          desktop={isInShell()}
          actions={actions}
          notice={notice}
          error={error}
          headerActions={headerActions}
          onClose={() => void close()}
        />
      </div>
    </main>
  );
}
