// The call mixer console: one strip per channel (monitor, master, music, host and the callers shown),
// the caller's source dialog and the processing dialog. The same component sits in the main window's dock
// and in the mixer window; each window hands it its own controller.
// Contract: MixerConsole, MixerConsoleProps, shownCallers, stripOrder, channelDisplayName.
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { Plus, X } from 'lucide-react';
import './mixer.css';
import { useUiLanguage } from '../../i18n/language';
import {
  CALLER_COUNT,
  DEFAULT_SETTINGS,
  callerChannel,
  callerIndexOf,
  callerStateText,
  captureActive,
  captureRunning,
  changedSettings,
  defaultName,
  formatDb,
  gainToDb,
  type ChannelId,
  type ChannelSettingsRecord,
  type MixerStatusRecord,
  type StripId,
} from './channels';
import { cleanName, type MixerPreferences } from './mixerRecords';
import type { CallMixerController, CallMixerView } from './callMixerController';
import { errorText } from './engineDeps';
import { Fader, Knob, Meter } from './MixerControls';
import { askConfirm } from '../../shared/askConfirm';

export interface MixerConsoleProps {
  mixer: CallMixerController;
  view: CallMixerView;
  preferences: MixerPreferences;
  onPreferences(next: MixerPreferences): void;
  microphone: { active: boolean; busy: boolean };
  onMicrophone(on: boolean): void;
  // Reported before a change the binding engines must know of; a rejection stops the change.
  onManualOverride(channel: ChannelId): Promise<void> | void;
  onSoundSettings(): void;
  onShortcutSettings(): void;
  disabled?: boolean;
  headerExtra?: ReactNode;
  monitorVolume: number;
  onMonitorVolume(value: number): void;
}

export function shownCallers(preferences: MixerPreferences, status: MixerStatusRecord): number[] {
  const shown = new Set(preferences.callers);
  for (const c of status.channels) if (captureActive(c) || c.returnActive) shown.add(c.index);
  return [...shown].sort((a, b) => a - b);
}

export function stripOrder(preferences: MixerPreferences, callers: number[], withMonitor: boolean): StripId[] {
  const defaults: StripId[] = [
    ...(withMonitor ? (['monitor'] as StripId[]) : []),
    'master',
    'music',
    'host',
    ...callers.map(callerChannel),
  ];
  const present = new Set(defaults);
  const first = (preferences.order ?? []).filter((id) => present.has(id));
  return [...first, ...defaults.filter((id) => !first.includes(id))];
}

export function channelDisplayName(preferences: MixerPreferences, channel: ChannelId): string {
  const stored = preferences.names[channel];
  return stored && stored !== defaultName(channel) ? stored : defaultName(channel);
}

export const VIEW_KEY = 'vlvc-mixer-view';
export type MixerView = 'full' | 'working';
export const readView = (text: string | null): MixerView => (text === 'working' ? 'working' : 'full');

// The order with `id` moved to `target`'s place.
export function moveStrip(order: readonly StripId[], id: StripId, target: StripId): StripId[] {
  const from = order.indexOf(id);
  const to = order.indexOf(target);
  if (from < 0 || to < 0 || from === to) return [...order];
  const next = order.filter((x) => x !== id);
  next.splice(to, 0, id);
  return next;
}

function useMixerView(): [MixerView, (v: MixerView) => void] {
  const read = () => {
    try {
      return readView(window.localStorage.getItem(VIEW_KEY));
    } catch {
      return 'full' as MixerView;
    }
  };
  const [view, setView] = useState<MixerView>(read);
  useEffect(() => {
    const onStorage = (e: StorageEvent) => {
      if (e.key === VIEW_KEY) setView(readView(e.newValue));
    };
    window.addEventListener('storage', onStorage);
    return () => window.removeEventListener('storage', onStorage);
  }, []);
  const set = (v: MixerView) => {
    setView(v);
    try {
      window.localStorage.setItem(VIEW_KEY, v);
    } catch {
      // this window only
    }
  };
  return [view, set];
}

const REMOVE_QUESTION = 'Остановить захват, закрыть канал и убрать его из микшера?';

export function MixerConsole(props: MixerConsoleProps) {
  const { t } = useUiLanguage();
  const { view, preferences, disabled } = props;
  const status = view.status;
  const [sourceFor, setSourceFor] = useState<number | null>(null);
  const [processingFor, setProcessingFor] = useState<ChannelId | null>(null);
  const [localError, setLocalError] = useState<string | null>(null);
  const [capability, setCapability] = useState<Capability | null>(null);
  useEffect(() => {
    props.mixer
      .invokeRaw('caller_capture_capability')
      .then((c) => setCapability(c as Capability))
      .catch(() => undefined);
  }, [props.mixer]);
  const callers = useMemo(() => shownCallers(preferences, status), [preferences, status]);
  const withMonitor = props.monitorVolume !== undefined;
  const order = stripOrder(preferences, callers, withMonitor);
  const [mode, setMode] = useMixerView();
  const reorder = (id: StripId, target: StripId) =>
    props.onPreferences({ ...preferences, order: moveStrip(order, id, target) });
  const onHandleKey = (id: StripId, key: string) => {
    const i = order.indexOf(id);
    const target = key === 'ArrowLeft' ? order[i - 1] : key === 'ArrowRight' ? order[i + 1] : undefined;
    if (target) reorder(id, target);
    return target !== undefined;
  };
  const handle = (id: StripId, name: string) => (
    <StripHandle id={id} name={name} onKey={onHandleKey} onDrop={reorder} />
  );

  const override = async (channel: ChannelId) => {
    await props.onManualOverride(channel);
  };
  const guarded = async (channel: ChannelId | null, step: () => Promise<unknown>) => {
    try {
      if (channel) await override(channel);
      setLocalError(null);
      await step();
    } catch (e) {
      setLocalError(errorText(e));
    }
  };
  const update = (channel: ChannelId, patch: Partial<ChannelSettingsRecord>) =>
    void guarded('muted' in patch ? channel : null, () =>
      props.mixer.command('mixer_update_channel', { channel, patch }),
    );

  const addCaller = () => {
    const free = Array.from({ length: CALLER_COUNT }, (_, i) => i).find((i) => !callers.includes(i));
    if (free === undefined) return;
    props.onPreferences({ ...preferences, callers: [...preferences.callers, free] });
    setSourceFor(free);
  };
  const removeCaller = async (index: number) => {
    const c = status.channels[index];
    if ((captureActive(c) || c.returnActive) && !(await askConfirm(t(REMOVE_QUESTION)))) return;
    const channel = callerChannel(index);
    void guarded(channel, async () => {
      await props.mixer.command('mixer_stop_caller', { index });
      props.onPreferences({
        ...preferences,
        callers: preferences.callers.filter((i) => i !== index),
        bindings: preferences.bindings.filter((b) => b.channel !== channel && b.background !== channel),
      });
    });
  };
  const rename = (channel: ChannelId, text: string) => {
    const name = cleanName(text, 40);
    if (name) props.onPreferences({ ...preferences, names: { ...preferences.names, [channel]: name } });
  };
  const settingsOf = (channel: ChannelId): ChannelSettingsRecord => {
    const index = callerIndexOf(channel);
    return index !== null ? status.channels[index].config.settings : status[channel as 'music' | 'host' | 'master'];
  };
  const levelsOf = (channel: ChannelId): [number, number] => {
    const index = callerIndexOf(channel);
    if (index !== null) return [status.channels[index].leftLevel, status.channels[index].rightLevel];
    const c = channel as 'music' | 'host' | 'master';
    return [status[`${c}LeftLevel`], status[`${c}RightLevel`]];
  };
  const error = localError ?? view.error;
  const processingMonitor = (channel: ChannelId) => {
    const index = callerIndexOf(channel);
    if (index === null) return undefined;
    return {
      on: status.channels[index].config.localMonitor,
      set: (on: boolean) => void props.mixer.command('mixer_update_caller', { index, patch: { localMonitor: on } }),
    };
  };

  return (
    <section className="mixer-console" data-view={mode} aria-label={t('Микшерный пульт')} inert={disabled || undefined}>
      <header className="mixer-console-header">
        <strong>{t('Микшер')}</strong>
        <button
          type="button"
          className="mixer-add"
          disabled={callers.length >= CALLER_COUNT}
          title={t('Добавить вход · максимум {0}', { 0: CALLER_COUNT })}
          onClick={addCaller}
        >
          <Plus size={14} />
          {t('Добавить')}
        </button>
        <button type="button" title={t('Вид микшера')} onClick={() => setMode(mode === 'full' ? 'working' : 'full')}>
          {t(mode === 'full' ? 'Рабочий' : 'Полный')}
        </button>
        <button type="button" onClick={props.onSoundSettings}>
          {t('Звук')}
        </button>
        <button type="button" onClick={props.onShortcutSettings}>
          {t('Клавиши микшера')}
        </button>
        {props.headerExtra}
      </header>
      {error && (
        <div role="alert" className="mixer-console-error">
          {t(error)}
        </div>
      )}
      <div className="mixer-strips">
        {order.map((id) =>
          id === 'monitor' ? (
            <MonitorStrip
              key={id}
              handle={handle(id, t('Монитор'))}
              volume={props.monitorVolume}
              onVolume={props.onMonitorVolume}
            />
          ) : (
            <ChannelStrip
              key={id}
              channel={id}
              handle={handle(id, channelDisplayName(preferences, id))}
              name={channelDisplayName(preferences, id)}
              settings={settingsOf(id)}
              levels={levelsOf(id)}
              status={status}
              microphone={props.microphone}
              onUpdate={(patch) => update(id, patch)}
              onRename={(text) => rename(id, text)}
              onMicrophone={() => void guarded('host', async () => props.onMicrophone(!props.microphone.active))}
              onOnAir={(index, active) =>
                void guarded(callerChannel(index), () =>
                  props.mixer.command('mixer_set_caller_on_air', { index, active }),
                )
              }
              onLocalMonitor={(index, on) =>
                void props.mixer.command('mixer_update_caller', { index, patch: { localMonitor: on } })
              }
              onSource={setSourceFor}
              onRemove={removeCaller}
              onProcessing={() => setProcessingFor(id)}
            />
          ),
        )}
      </div>
      {sourceFor !== null && (
        <SourceDialog
          index={sourceFor}
          name={channelDisplayName(preferences, callerChannel(sourceFor))}
          status={status}
          mixer={props.mixer}
          capability={capability}
          onCapability={setCapability}
          guarded={guarded}
          onClose={() => setSourceFor(null)}
        />
      )}
      {processingFor !== null && (
        <ProcessingDialog
          channel={processingFor}
          name={channelDisplayName(preferences, processingFor)}
          settings={settingsOf(processingFor)}
          onUpdate={(patch) => update(processingFor, patch)}
          localMonitor={processingMonitor(processingFor)}
          onClose={() => setProcessingFor(null)}
        />
      )}
    </section>
  );
}

function MonitorStrip({ volume, onVolume, handle }: { volume: number; onVolume(v: number): void; handle: ReactNode }) {
  const { t } = useUiLanguage();
  const [kept, setKept] = useState<number | null>(null);
  return (
    <div className="mixer-strip" data-strip="monitor">
      <div className="mixer-strip-name">
        {handle}
        {t('Монитор')}
      </div>
      <div className="mixer-strip-body">
        <Fader gain={volume} maxDb={0} label={t('Монитор')} onGain={(g) => onVolume(Math.min(1, g))} />
      </div>
      <div className="mixer-strip-controls">
        <div className="mixer-strip-buttons">
          <button
            type="button"
            aria-pressed={volume === 0}
            onClick={() => {
              if (volume > 0) {
                setKept(volume);
                onVolume(0);
              } else onVolume(kept ?? 0.5);
            }}
          >
            MUTE
          </button>
        </div>
      </div>
    </div>
  );
}

// The strip's drag handle: dragged more than 5 px onto another strip, or moved with ArrowLeft / ArrowRight.
function StripHandle(props: {
  id: StripId;
  name: string;
  onKey(id: StripId, key: string): boolean;
  onDrop(id: StripId, target: StripId): void;
}) {
  const { t } = useUiLanguage();
  const [ghost, setGhost] = useState<{ x: number; y: number } | null>(null);
  const start = useRef<{ x: number; y: number } | null>(null);
  return (
    <>
      <button
        type="button"
        className="mixer-strip-handle"
        aria-label={t('Переместить')}
        onKeyDown={(e) => {
          if (props.onKey(props.id, e.key)) e.preventDefault();
        }}
        onPointerDown={(e) => {
          start.current = { x: e.clientX, y: e.clientY };
          (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
        }}
        onPointerMove={(e) => {
          const s0 = start.current;
          if (s0 && (ghost || Math.hypot(e.clientX - s0.x, e.clientY - s0.y) > 5))
            setGhost({ x: e.clientX, y: e.clientY });
        }}
        onPointerUp={(e) => {
          const dragged = ghost !== null;
          start.current = null;
          setGhost(null);
          if (!dragged) return;
          const under = document.elementsFromPoint(e.clientX, e.clientY).find((el) => el.closest('[data-strip]'));
          const target = under?.closest('[data-strip]')?.getAttribute('data-strip') as StripId | undefined;
          if (target && target !== props.id) props.onDrop(props.id, target);
        }}
      >
        ⠿
      </button>
      {ghost && (
        <div className="mixer-strip-ghost" style={{ left: ghost.x + 8, top: ghost.y + 8 }}>
          {'⠿  ' + props.name}
        </div>
      )}
    </>
  );
}

interface StripProps {
  channel: ChannelId;
  handle: ReactNode;
  name: string;
  settings: ChannelSettingsRecord;
  levels: [number, number];
  status: MixerStatusRecord;
  microphone: { active: boolean; busy: boolean };
  onUpdate(patch: Partial<ChannelSettingsRecord>): void;
  onRename(text: string): void;
  onMicrophone(): void;
  onOnAir(index: number, active: boolean): void;
  onLocalMonitor(index: number, on: boolean): void;
  onSource(index: number): void;
  onRemove(index: number): void;
  onProcessing(): void;
}

function ChannelStrip(p: StripProps) {
  const { t } = useUiLanguage();
  const [editing, setEditing] = useState<string | null>(null);
  const index = callerIndexOf(p.channel);
  const caller = index !== null ? p.status.channels[index] : null;
  const running = captureRunning(caller ?? undefined);
  const onAir =
    p.channel === 'host' ? p.microphone.active : caller ? caller.config.onAir && running : p.channel !== 'master';
  const s = p.settings;
  const shownName = index !== null ? t('Звонящий {0}', { 0: index + 1 }) : t(p.name);
  const name = index !== null && p.name !== defaultName(p.channel) ? p.name : shownName;
  return (
    <div className="mixer-strip" data-strip={p.channel} data-on-air={onAir && p.channel !== 'music'}>
      <div className="mixer-strip-name">
        {p.handle}
        {editing !== null ? (
          <input
            autoFocus
            maxLength={40}
            value={editing}
            aria-label={t('Название канала')}
            onChange={(e) => setEditing(e.target.value)}
            onBlur={() => {
              p.onRename(editing);
              setEditing(null);
            }}
            onKeyDown={(e) => {
              if (e.key === 'Enter') {
                p.onRename(editing);
                setEditing(null);
              } else if (e.key === 'Escape') setEditing(null);
            }}
          />
        ) : (
          <button type="button" className="mixer-strip-title" onDoubleClick={() => setEditing(name)}>
            {name}
          </button>
        )}
        {index !== null && (
          <button
            type="button"
            className="mixer-strip-remove"
            aria-label={t('Убрать')}
            onClick={() => p.onRemove(index)}
          >
            <X size={12} />
          </button>
        )}
      </div>
      {caller && (
        <div
          className="mixer-strip-state"
          data-state={caller.capture?.state ?? 'stopped'}
          title={caller.capture?.error?.message ?? undefined}
        >
          {t(callerStateText(caller))}
        </div>
      )}
      {p.channel === 'music' && <div className="mixer-strip-state">{t('Музыка и джинглы')}</div>}
      {p.channel === 'host' && (
        <div className="mixer-strip-state">{t(p.microphone.active ? 'В эфире' : 'Выключен')}</div>
      )}
      {p.channel === 'master' && <div className="mixer-strip-state">{t('Выход в эфир')}</div>}
      <div className="mixer-strip-knobs">
        <Knob
          label="COMP"
          value={s.compressorThresholdDb}
          min={-48}
          max={0}
          step={1}
          reset={-18}
          enabled={s.compressor}
          offText={t('ВЫКЛ')}
          onValue={(v) => p.onUpdate({ compressorThresholdDb: v, compressor: true })}
          onToggle={() => p.onUpdate({ compressor: !s.compressor })}
        />
        <Knob
          label="LIMIT"
          value={s.limiterCeilingDb}
          min={-12}
          max={0}
          step={0.5}
          reset={-1}
          enabled={s.limiter}
          offText={t('ВЫКЛ')}
          onValue={(v) => p.onUpdate({ limiterCeilingDb: v, limiter: true })}
          onToggle={() => p.onUpdate({ limiter: !s.limiter })}
        />
        <Knob
          label="GATE"
          value={s.gateThresholdDb}
          min={-80}
          max={-12}
          step={1}
          reset={-48}
          enabled={s.gate}
          offText={t('ВЫКЛ')}
          onValue={(v) => p.onUpdate({ gateThresholdDb: v, gate: true })}
          onToggle={() => p.onUpdate({ gate: !s.gate })}
        />
      </div>
      <div className="mixer-strip-body">
        <Fader gain={s.gain} label={name} onGain={(gain) => p.onUpdate({ gain })} />
        <Meter left={p.levels[0]} right={p.levels[1]} />
      </div>
      <div className="mixer-strip-controls">
        <div className="mixer-strip-buttons">
          <button type="button" className="mixer-eq-button" onClick={p.onProcessing}>
            EQ
          </button>
          <button
            type="button"
            className="mixer-eq-button"
            aria-pressed={s.mono}
            onClick={() => p.onUpdate({ mono: !s.mono })}
          >
            {s.mono ? 'MONO' : 'STEREO'}
          </button>
          <button
            type="button"
            aria-pressed={s.muted}
            className="mixer-mute"
            onClick={() => p.onUpdate({ muted: !s.muted })}
          >
            MUTE
          </button>
        </div>
        <div className="mixer-strip-buttons">
          {p.channel === 'host' && (
            <button
              type="button"
              className="mixer-on-air"
              aria-pressed={p.microphone.active}
              disabled={p.microphone.busy}
              onClick={p.onMicrophone}
            >
              MIC
            </button>
          )}
          {p.channel === 'master' && (
            <button
              type="button"
              className="mixer-auto-level"
              aria-pressed={s.autoLevel}
              onClick={() => p.onUpdate({ autoLevel: !s.autoLevel })}
            >
              {t('Автоуровень')}
            </button>
          )}
          {caller && index !== null && (
            <>
              <button
                type="button"
                aria-pressed={caller.config.localMonitor}
                onClick={() => p.onLocalMonitor(index, !caller.config.localMonitor)}
              >
                {t('Слушать')}
              </button>
              <button type="button" onClick={() => p.onSource(index)}>
                {t('Вход')}
              </button>
              <button
                type="button"
                className="mixer-on-air"
                aria-pressed={caller.config.onAir}
                disabled={!running}
                onClick={() => p.onOnAir(index, !caller.config.onAir)}
              >
                {t(caller.config.onAir ? 'В эфире' : 'В эфир')}
              </button>
            </>
          )}
        </div>
      </div>
    </div>
  );
}

interface SourceDialogProps {
  index: number;
  name: string;
  status: MixerStatusRecord;
  mixer: CallMixerController;
  capability: Capability | null;
  onCapability(c: Capability | null): void;
  guarded(channel: ChannelId | null, step: () => Promise<unknown>): Promise<void>;
  onClose(): void;
}

export interface Capability {
  supported: boolean;
  reason: string | null;
}

export interface AppTarget {
  pid: number;
  creationTime: string;
  executableName: string;
  windowTitle: string;
}

export const targetKey = (t: AppTarget) => `${t.pid}:${t.creationTime}`;
export const targetLabel = (t: AppTarget) => `${t.executableName} · ${t.windowTitle} · PID ${t.pid}`;

function runningTarget(caller: MixerStatusRecord['channels'][number]): AppTarget | null {
  const source = caller.source;
  if (source?.kind !== 'process') return null;
  return source.target as unknown as AppTarget;
}

function SourceDialog({ index, name, status, mixer, capability, onCapability, guarded, onClose }: SourceDialogProps) {
  const { t } = useUiLanguage();
  const caller = status.channels[index];
  const active = captureActive(caller);
  const running = captureRunning(caller);
  const runningDevice = caller.source?.kind === 'device' ? caller.source.name : null;
  const runningApp = runningTarget(caller);
  const [devices, setDevices] = useState<string[]>(runningDevice ? [runningDevice] : []);
  const [apps, setApps] = useState<AppTarget[]>(runningApp ? [runningApp] : []);
  const [kind, setKind] = useState<'process' | 'device'>(runningApp ? 'process' : 'device');
  const [choice, setChoice] = useState<string>(runningDevice ?? (runningApp ? targetKey(runningApp) : ''));
  const [refreshing, setRefreshing] = useState(false);
  const channel = callerChannel(index);
  const supported = capability?.supported === true;

  const refresh = async () => {
    setRefreshing(true);
    try {
      const cap = (await mixer.invokeRaw('caller_capture_capability')) as Capability;
      onCapability(cap);
      const [targets, inputs] = await Promise.all([
        cap.supported ? (mixer.invokeRaw('caller_capture_targets') as Promise<AppTarget[]>) : Promise.resolve([]),
        mixer.invokeRaw('audio_input_devices') as Promise<{ name: string }[]>,
      ]);
      const names = inputs.map((d) => d.name);
      if (runningDevice && !names.includes(runningDevice)) names.unshift(runningDevice);
      const list = [...targets];
      if (runningApp && !list.some((x) => targetKey(x) === targetKey(runningApp))) list.unshift(runningApp);
      setDevices(names);
      setApps(list);
    } catch {
      // the console's error line shows failures of the mixer's own commands
    } finally {
      setRefreshing(false);
    }
  };

  const start = () => {
    const source =
      kind === 'device'
        ? { kind: 'device', name: choice }
        : { kind: 'process', target: apps.find((a) => targetKey(a) === choice) };
    if (kind === 'process' && !source.target) return;
    void guarded(channel, () => mixer.command('mixer_start_caller', { index, source }));
  };

  const settings = caller.config.settings;
  // The caller's own settings, sent with only what differs from the current ones.
  const sendSettings = async (wanted: Partial<ChannelSettingsRecord>) => {
    const patch = changedSettings(settings, wanted);
    if (Object.keys(patch).length > 0)
      await mixer.command('mixer_update_caller', { index, patch: { settings: patch } });
  };
  // The fader is held while it moves and committed when it is let go. The value let go stays on the
  // fader until the mixer has answered (then the fader shows the mixer's gain, the new one or, after a
  // failure, the old one), so that it does not jump back to the old gain in between.
  const [heldGain, setHeldGain] = useState<number | null>(null);
  const moved = useRef<number | null>(null);
  const commits = useRef(0);
  const shownGain = heldGain ?? settings.gain;
  const moveGain = (value: number) => {
    moved.current = value;
    setHeldGain(value);
  };
  const commitGain = () => {
    const value = moved.current;
    if (value === null) return;
    moved.current = null;
    const commit = ++commits.current;
    void sendSettings({ gain: Math.min(2, Math.max(0, value)) }).finally(() => {
      if (commit === commits.current && moved.current === null) setHeldGain(null);
    });
  };
  const dropped = caller.droppedFrames;
  const gaps = caller.capture?.discontinuities ?? 0;
  const options =
    kind === 'device'
      ? devices.map((d) => ({ key: d, label: d }))
      : apps.map((a) => ({ key: targetKey(a), label: targetLabel(a) }));
  return (
    <div className="mixer-dialog-backdrop">
      <div className="mixer-dialog" role="dialog" aria-label={t('Вход')}>
        <header>
          <strong>{name}</strong>
          <button type="button" aria-label={t('Закрыть')} onClick={onClose}>
            <X size={14} />
          </button>
        </header>
        <div className="mixer-dialog-row">
          <label>
            <input
              type="radio"
              name={`kind-${index}`}
              checked={kind === 'process'}
              disabled={!supported || active}
              onChange={() => {
                setKind('process');
                setChoice('');
              }}
            />
            {t('Приложение Windows')}
          </label>
          <label>
            <input
              type="radio"
              name={`kind-${index}`}
              checked={kind === 'device'}
              disabled={active}
              onChange={() => {
                setKind('device');
                setChoice('');
              }}
            />
            {t('Аудиовход')}
          </label>
        </div>
        {!supported && (
          <p className="mixer-dialog-hint">
            {capability?.reason ? `${t(capability.reason)} ` : ''}
            {t('Для этого компьютера доступен захват с аудиовхода.')}
          </p>
        )}
        <div
          className="mixer-source-list"
          role="listbox"
          aria-label={t(kind === 'device' ? 'Аудиовход' : 'Приложение Windows')}
        >
          {options.map((o) => (
            <button
              key={o.key}
              type="button"
              role="option"
              aria-selected={choice === o.key}
              disabled={active}
              onClick={() => setChoice(o.key)}
            >
              {o.label}
            </button>
          ))}
        </div>
        <div className="mixer-dialog-row">
          <button type="button" disabled={refreshing} onClick={() => void refresh()}>
            {t(refreshing ? 'Обновление…' : 'Обновить приложения и устройства')}
          </button>
          {active ? (
            <button
              type="button"
              onClick={() => void guarded(channel, () => mixer.command('mixer_stop_caller', { index }))}
            >
              {t('Остановить захват')}
            </button>
          ) : (
            <button type="button" disabled={!choice} onClick={start}>
              {t('Захватить звук')}
            </button>
          )}
        </div>
        <div className="mixer-dialog-row">
          <label>
            <input
              type="checkbox"
              checked={caller.config.onAir}
              disabled={!running}
              onChange={(e) =>
                void guarded(channel, () =>
                  mixer.command('mixer_set_caller_on_air', { index, active: e.target.checked }),
                )
              }
            />
            {t('В эфир и запись')}
          </label>
          <label>
            <input
              type="checkbox"
              checked={settings.muted}
              onChange={(e) => void sendSettings({ muted: e.target.checked })}
            />
            {t('Без звука')}
          </label>
          {(['compressor', 'limiter', 'gate'] as const).map((key) => (
            <label key={key}>
              <input
                type="checkbox"
                checked={settings[key]}
                onChange={(e) => void sendSettings({ [key]: e.target.checked })}
              />
              {t(key === 'compressor' ? 'Компрессор' : key === 'limiter' ? 'Лимитер' : 'Подавление тихого шума')}
            </label>
          ))}
        </div>
        <div className="mixer-dialog-row mixer-caller-gain">
          <label>
            <span>{t('Громкость')}</span>
            <input
              type="range"
              min={0}
              max={2}
              step={0.01}
              value={shownGain}
              onChange={(e) => moveGain(Number(e.target.value))}
              onPointerUp={commitGain}
              onKeyUp={commitGain}
              onBlur={commitGain}
            />
            <span className="mixer-caller-gain-value">{`${formatDb(gainToDb(shownGain))} dB`}</span>
          </label>
          <label>
            <input
              type="checkbox"
              checked={caller.config.localMonitor}
              disabled={!running}
              onChange={(e) =>
                void mixer.command('mixer_update_caller', { index, patch: { localMonitor: e.target.checked } })
              }
            />
            {t('Слушать через монитор студии')}
          </label>
        </div>
        {caller.returnActive && (
          <button type="button" onClick={() => void mixer.command('mixer_stop_return', { index })}>
            {t('Отключить ранее включённый дополнительный выход')}
          </button>
        )}
        {(dropped > 0 || gaps > 0) && (
          <p role="status">
            {t('Есть пропуски захвата: очередь {0}, разрывы {1}. Проверьте нагрузку компьютера.', {
              0: dropped,
              1: gaps,
            })}
          </p>
        )}
      </div>
    </div>
  );
}

type Field = {
  key: keyof ChannelSettingsRecord;
  label: string;
  min: number;
  max: number;
  step: number;
  unit: string;
  sets?: keyof ChannelSettingsRecord;
  masterOnly?: boolean;
};

const FIELDS: Field[] = [
  { key: 'eqBassDb', label: 'Низ · 80 Гц', min: -12, max: 12, step: 0.5, unit: 'dB', sets: 'eqEnabled' },
  { key: 'eqMidDb', label: 'Середина · 1 кГц', min: -12, max: 12, step: 0.5, unit: 'dB', sets: 'eqEnabled' },
  { key: 'eqTrebleDb', label: 'Верх · 10 кГц', min: -12, max: 12, step: 0.5, unit: 'dB', sets: 'eqEnabled' },
  {
    key: 'compressorThresholdDb',
    label: 'Порог сжатия',
    min: -48,
    max: 0,
    step: 0.1,
    unit: 'dBFS',
    sets: 'compressor',
  },
  { key: 'compressorRatio', label: 'Степень сжатия', min: 1, max: 12, step: 0.1, unit: ':1' },
  { key: 'compressorAttackMs', label: 'Скорость включения', min: 1, max: 200, step: 0.1, unit: 'мс' },
  { key: 'compressorReleaseMs', label: 'Скорость возврата', min: 10, max: 2000, step: 1, unit: 'мс' },
  {
    key: 'limiterCeilingDb',
    label: 'Максимальный уровень',
    min: -12,
    max: 0,
    step: 0.1,
    unit: 'dBFS',
    sets: 'limiter',
  },
  { key: 'gateThresholdDb', label: 'Порог шума', min: -80, max: -12, step: 1, unit: 'dBFS', sets: 'gate' },
  { key: 'autoLevelTargetDb', label: 'Цель RMS', min: -30, max: -9, step: 0.5, unit: 'dBFS', masterOnly: true },
  { key: 'autoLevelMaxGainDb', label: 'Предел усиления', min: 0, max: 12, step: 0.5, unit: 'dB', masterOnly: true },
];

const SWITCHES: [keyof ChannelSettingsRecord, string, boolean?][] = [
  ['eqEnabled', 'Эквалайзер'],
  ['compressor', 'Компрессор'],
  ['limiter', 'Лимитер'],
  ['gate', 'Подавление тихого шума'],
  ['autoLevel', 'Автоуровень RMS', true],
];

// A typed value is taken only when it is a finite number within range; otherwise the box reverts.
export function acceptTyped(text: string, min: number, max: number): number | null {
  const v = Number(text.replace(',', '.'));
  return text.trim() !== '' && Number.isFinite(v) && v >= min && v <= max ? v : null;
}

function NumberBox({ value, field, onValue }: { value: number; field: Field; onValue(v: number): void }) {
  const [text, setText] = useState<string | null>(null);
  const commit = () => {
    if (text === null) return;
    const v = acceptTyped(text, field.min, field.max);
    if (v !== null) onValue(v);
    setText(null);
  };
  return (
    <input
      type="text"
      inputMode="decimal"
      value={text ?? String(value)}
      onChange={(e) => setText(e.target.value)}
      onBlur={commit}
      onKeyDown={(e) => {
        if (e.key === 'Enter') commit();
        else if (e.key === 'Escape') setText(null);
      }}
    />
  );
}

function ProcessingDialog(props: {
  channel: ChannelId;
  name: string;
  settings: ChannelSettingsRecord;
  onUpdate(patch: Partial<ChannelSettingsRecord>): void;
  // A caller's listening through the studio monitor (callers only).
  localMonitor?: { on: boolean; set(on: boolean): void };
  onClose(): void;
}) {
  const { t } = useUiLanguage();
  const master = props.channel === 'master';
  const s = { ...DEFAULT_SETTINGS, ...props.settings };
  return (
    <div className="mixer-dialog-backdrop">
      <div className="mixer-dialog mixer-processing" role="dialog" aria-label={t('Обработка')}>
        <header>
          <strong>{props.name}</strong>
          <button type="button" aria-label={t('Закрыть')} onClick={props.onClose}>
            <X size={14} />
          </button>
        </header>
        <div className="mixer-dialog-row">
          {SWITCHES.filter(([, , m]) => !m || master).map(([key, label]) => (
            <label key={key}>
              <input
                type="checkbox"
                checked={s[key] as boolean}
                onChange={(e) => props.onUpdate({ [key]: e.target.checked })}
              />
              {t(label)}
            </label>
          ))}
          <button type="button" onClick={() => props.onUpdate({ eqBassDb: 0, eqMidDb: 0, eqTrebleDb: 0 })}>
            {t('EQ в ноль')}
          </button>
          {props.localMonitor && (
            <button
              type="button"
              aria-pressed={props.localMonitor.on}
              onClick={() => props.localMonitor?.set(!props.localMonitor.on)}
            >
              {t(props.localMonitor.on ? 'Выключить прослушивание' : 'Слушать обработанный звук')}
            </button>
          )}
        </div>
        {FIELDS.filter((f) => !f.masterOnly || master).map((f) => {
          const value = s[f.key] as number;
          const set = (v: number) => props.onUpdate(f.sets ? { [f.key]: v, [f.sets]: true } : { [f.key]: v });
          return (
            <label key={f.key} className="mixer-processing-field">
              <span>{t(f.label)}</span>
              <input
                type="range"
                min={f.min}
                max={f.max}
                step={f.step}
                value={value}
                onChange={(e) => set(Number(e.target.value))}
              />
              <NumberBox value={value} field={f} onValue={set} />
              <span>{t(f.unit)}</span>
            </label>
          );
        })}
      </div>
    </div>
  );
}
