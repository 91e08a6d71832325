// Root of the window labelled "database": the music database filled from the main window's snapshots,
// every change sent back as an action; the pin, the held-back close, the remembered geometry and the
// notices while the main window is away or busy.
import { useEffect, useMemo, useRef, useState } from 'react';
import { Pin, PinOff } from 'lucide-react';
import { useUiLanguage } from '../../i18n/language';
import { emitTo, getCurrentWindow, listen } from '../../platform/shell';
import { errorText } from '../../features/library/analysisQueue';
import { GEOMETRY_KEY, type DatabaseManagerSnapshot, type WindowAction } from '../../features/database/catalogDraft';
import { databaseWindowCommands } from '../../features/database/commands';
import { DatabaseWindowClient, type DatabaseClientState } from '../../features/database/databaseWindowClient';
import { MusicDatabase } from '../../features/database/MusicDatabase';
import { themeAttributes, type ThemeName } from '../../theme/theme';
import type { AnalysisSnapshot } from '../../features/library/analysisQueue';

const EMPTY_MANAGER: DatabaseManagerSnapshot = {
  roots: [],
  exclusions: { files: [], roots: [] },
  tagVocabulary: [],
  autoScan: true,
  loaded: false,
  busy: false,
  scanningPath: null,
  error: null,
  storageError: null,
  desktopBuild: true,
};
const IDLE_ANALYSIS: AnalysisSnapshot = {
  paused: false,
  activeKeys: [],
  queued: 0,
  completed: 0,
  failed: 0,
  failures: {},
};
const GEOMETRY_DELAY_MS = 300;
const MOVE_CHECK_MS = 1_000;

// Stores the window's outer position and logical inner size a moment after it moved or was resized.
function useGeometryMemory(): void {
  useEffect(() => {
    const win = getCurrentWindow();
    let timer: ReturnType<typeof setTimeout> | null = null;
    let last = '';
    let stopped = false;
    const store = async () => {
      try {
        const [pos, size, scale] = await Promise.all([win.outerPosition(), win.innerSize(), win.scaleFactor()]);
        const s = scale > 0 ? scale : 1;
        const value = JSON.stringify({ x: pos.x, y: pos.y, width: size.width / s, height: size.height / s });
        last = `${pos.x},${pos.y},${size.width},${size.height}`;
        window.localStorage.setItem(GEOMETRY_KEY, value);
      } catch {
        // The next open uses the last stored geometry or the defaults.
      }
    };
    const schedule = () => {
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => void store(), GEOMETRY_DELAY_MS);
    };
    // The shell reports moves to the native side only, so the page looks for a changed position itself.
    const check = async () => {
      try {
        const [pos, size] = await Promise.all([win.outerPosition(), win.innerSize()]);
        if (!stopped && `${pos.x},${pos.y},${size.width},${size.height}` !== last) schedule();
      } catch {
        // ignored like a failed store
      }
    };
    schedule();
    window.addEventListener('resize', schedule);
    const poll = setInterval(() => void check(), MOVE_CHECK_MS);
    return () => {
      stopped = true;
      if (timer) clearTimeout(timer);
      clearInterval(poll);
      window.removeEventListener('resize', schedule);
    };
  }, []);
}

function PinButton({ onError }: { onError(text: string): void }) {
  const { t } = useUiLanguage();
  const [pinned, setPinned] = useState(false);
  const busy = useRef(false);
  useEffect(() => {
    databaseWindowCommands.topmost().then(setPinned, (e) => onError(errorText(e)));
  }, [onError]);
  const toggle = async () => {
    if (busy.current) return;
    busy.current = true;
    try {
      setPinned(await databaseWindowCommands.topmost(!pinned));
    } catch (e) {
      onError(errorText(e));
    } finally {
      busy.current = false;
    }
  };
  const hint = pinned ? 'Открепить: обычное окно' : 'Закрепить базу поверх других окон';
  return (
    <button
      type="button"
      className={`pin-button${pinned ? ' active' : ''}`}
      aria-pressed={pinned}
      title={t(hint)}
      onClick={() => void toggle()}
    >
      {pinned ? <Pin size={15} /> : <PinOff size={15} />}
      {t('Поверх окон')}
    </button>
  );
}

export function DatabaseWindow() {
  const { t } = useUiLanguage();
  const client = useMemo(
    () => new DatabaseWindowClient({ emitTo, listen: (e, h) => listen(e, (ev) => h(ev.payload)) }),
    [],
  );
  const [state, setState] = useState<DatabaseClientState>(client.current());
  const [localError, setLocalError] = useState<string | null>(null);
  useGeometryMemory();

  useEffect(() => {
    document.documentElement.classList.add('database-window-document');
    const unsubscribe = client.subscribe(setState);
    void client.start();
    return () => {
      document.documentElement.classList.remove('database-window-document');
      unsubscribe();
      client.dispose();
    };
  }, [client]);

  const close = async () => {
    try {
      await databaseWindowCommands.close();
    } catch (e) {
      setLocalError(errorText(e));
    }
  };
  const closeRef = useRef(close);
  closeRef.current = close;
  useEffect(() => {
    let unlisten: (() => void) | null = null;
    let gone = false;
    void getCurrentWindow()
      .onCloseRequested(() => void closeRef.current())
      .then((u) => (gone ? u() : (unlisten = u)));
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);

  const snapshot = state.snapshot;
  const theme: ThemeName = snapshot?.theme ?? 'dark';
  const manager = snapshot?.manager ?? EMPTY_MANAGER;
  const disabled = snapshot?.disabled ?? false;
  const inert = !state.connected || disabled;
  const error = localError ?? state.error;
  const send = (action: WindowAction) => {
    setLocalError(null);
    void client.send(action);
  };
  const ids = (items: { id: string }[]) => items.map((m) => m.id);

  return (
    <div className="studio-shell database-window-shell" {...themeAttributes(theme)}>
      <div className="database-window-notices">
        {error && (
          <p role="alert" className="database-window-alert">
            {t(error)}
          </p>
        )}
        {inert && (
          <div role="status" className="database-window-notice">
            <span>
              {t(
                disabled
                  ? 'Студия выполняет обслуживание. База временно доступна только для просмотра.'
                  : 'Ожидание главного окна студии. Изменения временно недоступны.',
              )}
            </span>
            <button type="button" className="secondary" onClick={() => void close()}>
              {t('Закрыть окно')}
            </button>
          </div>
        )}
      </div>
      <MusicDatabase
        windowed
        inert={inert}
        items={snapshot?.media ?? []}
        manager={manager}
        analysis={snapshot?.analysis ?? IDLE_ANALYSIS}
        headerActions={<PinButton onError={setLocalError} />}
        onClose={() => void close()}
        onProperties={(m) => send({ type: 'properties', id: m.id })}
        onPrelisten={(m) => send({ type: 'prelisten', id: m.id })}
        onAddTracks={(items) => send({ type: 'addTracks', ids: ids(items) })}
        onRemoveTracks={(items) => send({ type: 'removeTracks', ids: ids(items) })}
        // The main window stores the exclusion together with the removal.
        excludeFiles={() => true}
        onAddFiles={() => send({ type: 'addFiles' })}
        onAnalyze={(items) => send({ type: 'analyze', ids: ids(items) })}
        onPauseAnalysis={() => send({ type: 'pauseAnalysis' })}
        onResumeAnalysis={() => send({ type: 'resumeAnalysis' })}
        onUpdateMany={(updates) =>
          send({ type: 'tags', updates: updates.map((u) => ({ id: u.id, tags: u.patch.tags })) })
        }
        addFolder={() => send({ type: 'addFolder' })}
        removeFolder={(path) => send({ type: 'removeFolder', path })}
        rescan={() => send({ type: 'rescan' })}
        excludeFolder={(path) => send({ type: 'excludeFolder', path })}
        restoreExclusion={(kind, path) => send({ type: 'restoreExclusion', kind, path })}
        restoreExcluded={() => send({ type: 'restoreExcluded' })}
        setAutoScan={(enabled) => send({ type: 'autoScan', enabled })}
      />
    </div>
  );
}
