// The File menu's radio-automation import in the main window: choose the playlist, read its report,
// show it, and append the accepted rows to the on-air playlist.
import { useState } from 'react';
import { t } from '../../i18n/language';
import { invoke, isInShell, openDialog } from '../../platform/shell';
import type { RadioPlaylistImport } from '../../platform/commands.generated';
import type { StudioLibrary } from '../library/useStudioLibrary';
import { ImportDialog } from './ImportDialog';
import { ImportLineError, RADIO_IMPORT_TEXTS, entriesFromImport, withExclusions } from './radioImport';

export function useRadioImport(library: StudioLibrary, maintenance: boolean, onError: (text: string) => void) {
  const [report, setReport] = useState<RadioPlaylistImport | null>(null);
  const start = async () => {
    if (!isInShell()) return onError(RADIO_IMPORT_TEXTS.browserOnly);
    try {
      const path = await openDialog({
        title: t('Импортировать RadioBOSS / M3U'),
        filters: [{ name: t('RadioBOSS / M3U8 / M3U (не .state)'), extensions: ['m3u', 'm3u8'] }],
      });
      if (typeof path !== 'string') return;
      const answer = await invoke('import_radio_playlist', { path });
      setReport(withExclusions(answer, library.isExcluded));
    } catch (e) {
      onError(e instanceof Error ? e.message : String(e));
    }
  };
  const apply = async () => {
    if (!report) return;
    if (maintenance) throw new Error(t(RADIO_IMPORT_TEXTS.maintenance));
    const paths = report.entries.flatMap((e) => (e.path === null ? [] : [e.path]));
    const added = library.addPaths(paths);
    let entries;
    try {
      entries = entriesFromImport(report, [...library.studio.library, ...added]);
    } catch (e) {
      if (e instanceof ImportLineError) throw new Error(t(RADIO_IMPORT_TEXTS.missingLine, { 0: e.line }));
      throw e;
    }
    library.updateStudio((s) => ({ ...s, playlist: [...s.playlist, ...entries] }), entries.at(-1)?.id ?? null);
    setReport(null);
  };
  const dialog = report ? <ImportDialog report={report} onClose={() => setReport(null)} onApply={apply} /> : null;
  return { start, dialog };
}
