// Root of the window labelled "database": the music database filled from the main window's snapshots,
// every change sent back as an action; the pin, the held-back close, the remembered geometry and the
// notices while the main window is away or busy.
import { useEffect, useState } from 'react';
import { useUiLanguage } from '../../i18n/language';
import { errorText } from '../../features/library/analysisQueue';
import { GEOMETRY_KEY, type DatabaseManagerSnapshot, type WindowAction } from '../../features/database/catalogDraft';
import { databaseWindowCommands } from '../../features/database/commands';
import type { DatabaseClientState } from '../../features/database/databaseWindowClient';
import { MusicDatabase } from '../../features/database/MusicDatabase';
import type { ThemeName } from '../../theme/theme';
import { PinToggle, SecondaryWindowFrame } from '../secondaryWindow';
import type { AnalysisSnapshot } from '../../features/library/analysisQueue';
import { databaseWindowClient } from './databaseWindowStart';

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
const GEOMETRY = { key: GEOMETRY_KEY, delayMs: 300, checkMs: 1_000, position: 'physical' } as const;

export function DatabaseWindow() {
  const { t } = useUiLanguage();
  // Started by the page's first step; it lives as long as the page.
  const client = databaseWindowClient();
  const [state, setState] = useState<DatabaseClientState>(client.current());
  const [localError, setLocalError] = useState<string | null>(null);

  useEffect(() => {
    return client.subscribe(setState);
  }, [client]);

  const close = async () => {
    try {
      await databaseWindowCommands.close();
    } catch (e) {
      setLocalError(errorText(e));
    }
  };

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
    <SecondaryWindowFrame
      documentClass="database-window-document"
      className="database-window-shell"
      theme={theme}
      geometry={GEOMETRY}
      onCloseRequested={() => void close()}
    >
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
        headerActions={
          <PinToggle
            className="pin-button"
            iconSize={15}
            topmost={databaseWindowCommands.topmost}
            pinnedHint="Открепить: обычное окно"
            unpinnedHint="Закрепить базу поверх других окон"
            onError={(e) => setLocalError(errorText(e))}
          />
        }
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
    </SecondaryWindowFrame>
  );
}
