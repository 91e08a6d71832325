// The main window's workspace while the on-air screen is still to come: the media pane in its column,
// and beside it the selected item's waveform over the rows the library added to the on-air playlist.
import { useState } from 'react';
import { ListMusic } from 'lucide-react';
import { useUiLanguage } from '../../i18n/language';
import { MediaPane } from './MediaPane';
import type { MediaItem } from './mediaItem';
import { rowTitle } from './mediaPaneModel';
import { formatTrackDuration } from './metadata';
import type { StudioLibrary } from './useStudioLibrary';
import { useWaveform } from './useWaveform';
import { WaveformView } from './WaveformView';
import type { ThemeName } from '../../theme/theme';
import { DatabaseDialogs, useDatabaseHost } from '../database/DatabaseHost';
import '../onair/playlistTable.css';

export function LibraryWorkspace({
  largeText,
  theme = 'dark',
  library,
}: {
  largeText: boolean;
  theme?: ThemeName;
  library: StudioLibrary;
}) {
  const { t } = useUiLanguage();
  const database = useDatabaseHost(library, theme);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const selected = library.studio.library.find((m) => m.id === selectedId) ?? null;
  const wave = useWaveform(selected);
  const { playlist } = library.studio;
  const notice = library.message ?? library.catalog.storageError ?? library.catalog.error;

  return (
    <div className="content-grid">
      <section className="library-stage playlist-pane" aria-label={t('Эфирный плейлист')}>
        <div className="pane-toolbar">
          <div className="pane-title">
            <ListMusic size={16} />
            <strong>{t('Эфирный плейлист')}</strong>
            <span>{`${playlist.length}${t(' элементов')}`}</span>
          </div>
        </div>
        <div
          className="waveform"
          data-testid="library-waveform"
          data-peaks={wave.peaks.length}
          data-loading={wave.loading}
        >
          <div className="waveform-bars">
            {wave.peaks.length > 0 ? (
              <WaveformView peaks={wave.peaks} durationMs={wave.durationMs} />
            ) : (
              <span className="wave-empty">{selected ? t('Читаем аудиосигнал…') : t('Добавьте аудиофайл')}</span>
            )}
          </div>
        </div>
        {notice && (
          <p role="status" className="catalog-error">
            {t(notice.text, notice.values)}
          </p>
        )}
        <ul className="library-stage-rows">
          {playlist.map((entry) => {
            const media: MediaItem | undefined = 'media' in entry ? entry.media : undefined;
            return (
              <li key={entry.id} className={entry.id === library.selectedEntryId ? 'selected' : ''}>
                <span>{media ? rowTitle(media) : (entry.label ?? entry.kind)}</span>
                <span>{media ? formatTrackDuration(media.durationMs) : ''}</span>
              </li>
            );
          })}
        </ul>
      </section>
      <MediaPane
        library={library}
        largeText={largeText}
        selectedId={selectedId}
        onSelect={(m) => setSelectedId(m.id)}
        onOpenDatabase={database.openDatabase}
        onOpenProperties={database.window.openProperties}
        onPrelisten={database.window.prelisten}
      />
      <DatabaseDialogs library={library} host={database} />
    </div>
  );
}
