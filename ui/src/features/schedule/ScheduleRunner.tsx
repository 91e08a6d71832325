// The schedule runner in the on-air screen: every tick of the studio clock, and every change of the
// schedule, the playlist or the pads, runs the tasks due at the current minute through the runner, and
// shows each run's result for 8 s.
// Contract: ScheduleRunner, ScheduleRunnerProps, SCHEDULE_TOAST_MS.
import { useEffect, useMemo, useRef, useState } from 'react';
import { CalendarClock, X } from 'lucide-react';
import { invoke } from '../../platform/shell';
import { t } from '../../i18n/language';
import type { MediaItem } from '../library/mediaItem';
import type { CartController } from '../onair/cartController';
import type { CartPad } from '../onair/cartPads';
import type { PlaylistEntry } from '../onair/playlistLibrary';
import type { PlaybackOrder, PlayoutEngine } from '../onair/playoutEngine';
import { createScheduleRunner, type ScheduleToast } from './scheduleRunner';
import type { ScheduleTask } from './scheduleTasks';
import { studioNow } from './studioClock';
import './scheduleToast.css';

export const SCHEDULE_TOAST_MS = 8_000;

export interface ScheduleRunnerProps {
  now: number; // the studio clock's last tick
  desktop: boolean;
  blocked: boolean; // maintenance or the backup dialog
  tasks: readonly ScheduleTask[];
  playlist: readonly PlaylistEntry[];
  pads: readonly CartPad[];
  engine: PlayoutEngine;
  carts: CartController;
  order: PlaybackOrder;
  setOrder(order: PlaybackOrder): void;
  setPlaylist(rows: PlaylistEntry[]): void;
  recordCart(media: MediaItem, padKey: string): void;
  showError(text: string): void;
}

export function ScheduleRunner(props: ScheduleRunnerProps) {
  const latest = useRef(props);
  latest.current = props;
  const [toast, setToast] = useState<ScheduleToast | null>(null);

  const runner = useMemo(
    () =>
      createScheduleRunner({
        storage: window.localStorage,
        desktop: () => latest.current.desktop,
        blocked: () => latest.current.blocked,
        tasks: () => latest.current.tasks,
        playlist: () => latest.current.playlist,
        pad: (id) => {
          const { pads, carts } = latest.current;
          const pad = pads.find((p) => p.id === id);
          if (!pad) return null;
          return {
            id: pad.id,
            key: pad.key,
            nativePath: pad.media?.nativePath ?? null,
            missing: pad.media?.availability === 'missing',
            busy: carts.isActive(pad.id) || carts.isPending(pad.id) || carts.stoppingAll,
          };
        },
        readProjectFile: (path) => invoke('read_project_file', { path }),
        missingAudioPaths: (paths) => invoke('missing_audio_paths', { paths }),
        firePad: async (padId, key) => {
          const media = await latest.current.carts.fireScheduled(padId);
          latest.current.recordCart(media, key);
        },
        appendRows: (rows) => latest.current.setPlaylist([...latest.current.playlist, ...rows]),
        replaceAndPlay: async (rows, onLaterError) => {
          const { engine, order, setOrder, setPlaylist } = latest.current;
          setPlaylist(rows);
          setOrder({ ...order, random: false, repeat: false, stopAfter: false });
          engine.cancelTransitionPlan();
          await engine.playEntryAt(0, rows, true, (e) => onLaterError(e instanceof Error ? e.message : String(e)));
        },
        playCurrentAt: (index) => latest.current.engine.playEntryAt(index, [...latest.current.playlist], true),
        stopPlayout: () => latest.current.engine.stopPlayout(),
        showError: (text) => latest.current.showError(text),
        toast: setToast,
        newId: () => crypto.randomUUID(),
        now: () => new Date(studioNow()),
      }),
    [],
  );

  const { now, tasks, playlist, pads, blocked } = props;
  useEffect(() => runner.runDueSchedules(new Date(studioNow())), [runner, now, tasks, playlist, pads, blocked]);

  useEffect(() => {
    if (!toast) return;
    const timer = window.setTimeout(() => setToast(null), SCHEDULE_TOAST_MS);
    return () => window.clearTimeout(timer);
  }, [toast]);

  if (!toast) return null;
  return (
    <div className={`schedule-toast${toast.error ? ' error' : ''}`} role="status">
      <CalendarClock size={18} aria-hidden="true" />
      <div>
        <strong>{t(toast.heading)}</strong>
        <span>{`${toast.title} · ${t(toast.detail.text, toast.detail.values)}`}</span>
      </div>
      <button type="button" aria-label={t('Скрыть сообщение')} onClick={() => setToast(null)}>
        <X size={14} />
      </button>
    </div>
  );
}
