// Root of the window labelled "playlist": the detached preparation playlist. It shows the main window's
// snapshots, sends every edit back as an action, remembers its place, pins and closes itself safely.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { VolumeX } from 'lucide-react';
import { useUiLanguage } from '../../i18n/language';
import { emitTo, invoke, isInShell, listen } from '../../platform/shell';
import { PlaylistWorkspace } from '../../features/playlist/PlaylistWorkspace';
import { windowWorkspaceActions } from '../../features/playlist/windowActions';
import { PlaylistWindowClient } from '../../features/playlist/windowClient';
import { draftDropIndex } from '../../features/playlist/workspaceDrag';
import { PLAYLIST_GEOMETRY_KEY } from '../../features/playlist/windowController';
import { newDraft } from '../../features/playlist/draftFiles';
import '../../features/playlist/playlist.css';
import { PinToggle, SecondaryWindowFrame } from '../secondaryWindow';
import { askConfirm } from '../../shared/askConfirm';

const WAITING = 'Ожидание главного окна студии. Изменения временно недоступны.';
const STILL_UNANSWERED = 'Дождитесь подтверждения изменений, затем закройте редактор.';
const APPLYING = 'Применение изменений…';

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

const GEOMETRY = { key: PLAYLIST_GEOMETRY_KEY, delayMs: 300, checkMs: 250, position: 'physical' } as const;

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
        dropIndexAt: (x, y, count) =>
          draftDropIndex(document.elementFromPoint(x, y), document.querySelector('[data-draft-list]'), y, count),
      }),
    [],
  );
  const state = useSyncExternalStore(client.subscribe, () => client.current);
  const [, setClock] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const [closeError, setCloseError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const closing = useRef(false);

  useEffect(() => {
    void client.start();
    const clock = window.setInterval(() => setClock((n) => n + 1), 500);
    return () => {
      window.clearInterval(clock);
      client.dispose();
    };
  }, [client]);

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

  const run = (promise: Promise<unknown>) =>
    promise.then(
      () => setError(null),
      (e) => setError(errorText(e)),
    );
  const actions = windowWorkspaceActions(client, {
    setError,
    setNotice,
    confirm: askConfirm,
  });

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
      <PinToggle
        topmost={(enabled) =>
          invoke('playlist_window_topmost', enabled === undefined ? {} : { enabled }).then((on) => on === true)
        }
        pinnedHint="Открепить окно"
        unpinnedHint="Закрепить окно поверх остальных"
        onError={(e) => setError(errorText(e))}
      />
    </>
  );

  return (
    <SecondaryWindowFrame
      element="main"
      documentClass="playlist-window-document"
      className="playlist-window-shell"
      theme={theme}
      geometry={GEOMETRY}
      onCloseRequested={() => void close()}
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
    </SecondaryWindowFrame>
  );
}
