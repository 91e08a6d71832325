// Keeps the audio engine's per-file gains in step with the library: the wanted table from the
// preferences, and every 500 ms one call with what changed since the last successful one.
// Contract: useFileNormalization, FileNormalizationState, NormalizationSync.
import { useEffect, useRef, useState } from 'react';
import { isInShell } from '../../platform/shell';
import { errorText } from '../library/analysisQueue';
import type { ShownText } from '../library/catalogManager';
import type { MediaItem } from '../library/mediaItem';
import { setFileGains } from './commands';
import {
  NORMALIZATION_KEY,
  countMeasured,
  fileGainChanges,
  readNormalizationPreferences,
  wantedFileGains,
  type FileGain,
  type FileNormalizationPreferences,
} from './fileNormalization';

export const NORMALIZATION_CYCLE_MS = 500;

// One pass at a time; the sent table changes only when the engine took the call. A library and
// preferences already sent (the same objects: the library is replaced on every change) cost nothing.
export class NormalizationSync {
  private sent = new Map<string, string>();
  private running = false;
  private done: { items: readonly MediaItem[]; preferences: FileNormalizationPreferences } | null = null;
  constructor(private readonly send: (values: FileGain[]) => Promise<unknown>) {}

  async pass(
    items: readonly MediaItem[],
    preferences: FileNormalizationPreferences,
  ): Promise<string | null | undefined> {
    if (this.running) return undefined;
    if (this.done && this.done.items === items && this.done.preferences === preferences) return null;
    this.running = true;
    try {
      const { values, next } = fileGainChanges(wantedFileGains(items, preferences), this.sent);
      if (values.length > 0) await this.send(values);
      this.sent = next;
      this.done = { items, preferences };
      return null;
    } catch (error) {
      return errorText(error);
    } finally {
      this.running = false;
    }
  }
}

export interface FileNormalizationState {
  preferences: FileNormalizationPreferences;
  setPreferences(p: FileNormalizationPreferences): void;
  error: ShownText | null;
  measured: number;
  total: number;
}

export function useFileNormalization(items: readonly MediaItem[], suspended: boolean): FileNormalizationState {
  const [preferences, setPreferences] = useState(() => readNormalizationPreferences(window.localStorage));
  const [error, setError] = useState<ShownText | null>(null);
  const latest = useRef({ items, preferences, suspended });
  latest.current = { items, preferences, suspended };

  useEffect(() => {
    try {
      window.localStorage.setItem(NORMALIZATION_KEY, JSON.stringify(preferences));
    } catch {
      setError({ text: 'Настройки нормализации не сохранены.' });
    }
  }, [preferences]);

  useEffect(() => {
    if (!isInShell()) return;
    const sync = new NormalizationSync(setFileGains);
    let live = true;
    const run = async () => {
      const now = latest.current;
      if (now.suspended) return;
      const outcome = await sync.pass(now.items, now.preferences);
      if (!live || outcome === undefined) return;
      setError(outcome === null ? null : { text: 'Нормализация: {0}', values: { 0: outcome } });
    };
    void run();
    const timer = setInterval(() => void run(), NORMALIZATION_CYCLE_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, []);

  return { preferences, setPreferences, error, measured: countMeasured(items), total: items.length };
}
