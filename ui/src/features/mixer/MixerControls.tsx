// The console's small controls: the dB fader, the level meter and the processing knob.
// Contract: Fader, Meter, Knob.
import { useRef, type KeyboardEvent, type PointerEvent, type WheelEvent } from 'react';
import { formatDecimal } from '../../i18n/numbers';
import { MAX_DB, MIN_DB, dbToGain, faderPosition, formatDb, gainToDb, snapDb } from './channels';

const TICKS = [6, 0, -6, -12, -24, -36, -48, MIN_DB];
const DEAD_PX = 10;

interface FaderProps {
  gain: number;
  onGain(gain: number): void;
  label: string;
  maxDb?: number; // the monitor fader ends at 0 dB
  disabled?: boolean;
}

export function Fader({ gain, onGain, label, maxDb = MAX_DB, disabled }: FaderProps) {
  const track = useRef<HTMLDivElement>(null);
  const db = Math.min(maxDb, gainToDb(gain));
  const top = MIN_DB;
  const span = maxDb - top;
  const position = (db - top) / span;
  const set = (next: number) => {
    const clamped = Math.min(maxDb, Math.max(MIN_DB, next));
    onGain(clamped >= maxDb ? dbToGain(maxDb) : dbToGain(snapDb(clamped)));
  };
  const fromPointer = (clientY: number) => {
    const r = track.current?.getBoundingClientRect();
    if (!r) return;
    const usable = Math.max(1, r.height - 2 * DEAD_PX);
    const p = 1 - Math.min(1, Math.max(0, (clientY - r.top - DEAD_PX) / usable));
    set(top + p * span);
  };
  const onKey = (e: KeyboardEvent) => {
    const step = { ArrowUp: 0.1, ArrowRight: 0.1, ArrowDown: -0.1, ArrowLeft: -0.1, PageUp: 1, PageDown: -1 }[
      e.key as 'ArrowUp'
    ];
    if (step !== undefined) set(db + step);
    else if (e.key === 'Home') set(MIN_DB);
    else if (e.key === 'End') set(maxDb);
    else return;
    e.preventDefault();
    e.stopPropagation();
  };
  const onWheel = (e: WheelEvent) => {
    if (document.activeElement !== e.currentTarget) return;
    set(db + (e.deltaY < 0 ? 0.1 : -0.1));
  };
  const onPointerDown = (e: PointerEvent) => {
    if (disabled) return;
    (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
    fromPointer(e.clientY);
  };
  return (
    <div
      className="mixer-fader"
      role="slider"
      tabIndex={disabled ? -1 : 0}
      aria-label={label}
      aria-valuemin={MIN_DB}
      aria-valuemax={maxDb}
      aria-valuenow={Math.round(db * 10) / 10}
      aria-valuetext={`${formatDb(db)} dB`}
      aria-disabled={disabled}
      onKeyDown={disabled ? undefined : onKey}
      onWheel={disabled ? undefined : onWheel}
      onDoubleClick={() => !disabled && onGain(1)}
    >
      <div
        className="mixer-fader-track"
        ref={track}
        onPointerDown={onPointerDown}
        onPointerMove={(e) => {
          if (!disabled && e.buttons === 1) fromPointer(e.clientY);
        }}
      >
        {TICKS.filter((t) => t <= maxDb + 0.01).map((t) => (
          <span key={t} className="mixer-fader-tick" data-db={t} style={{ bottom: `${((t - top) / span) * 100}%` }}>
            {t <= MIN_DB ? '−∞' : t > 0 ? `+${t}` : t === 0 ? '0' : `−${-t}`}
          </span>
        ))}
        <div className="mixer-fader-cap" style={{ bottom: `calc(${position * 100}% - 9px)` }} />
      </div>
      <output className="mixer-fader-value">{formatDb(db)} dB</output>
    </div>
  );
}

function meterColour(db: number): string {
  if (db >= 0) return '#e5484d';
  if (db >= -3) return '#f5c542';
  if (db >= -12) return '#8be28b';
  return '#2fb36b';
}

export function Meter({ left, right }: { left: number; right: number }) {
  const bars = [left, right].map((level) => {
    const db = gainToDb(level);
    return { height: `${faderPosition(db) * 100}%`, background: meterColour(db) };
  });
  return (
    <div className="mixer-meter" aria-hidden="true">
      {bars.map((style, i) => (
        <div key={i} className="mixer-meter-bar">
          <div className="mixer-meter-fill" style={style} />
        </div>
      ))}
    </div>
  );
}

interface KnobProps {
  label: string;
  value: number;
  min: number;
  max: number;
  step: number;
  reset: number;
  enabled: boolean;
  offText: string;
  disabled?: boolean;
  onValue(value: number): void; // turning switches the processor on
  onToggle(): void;
}

export function Knob({
  label,
  value,
  min,
  max,
  step,
  reset,
  enabled,
  offText,
  disabled,
  onValue,
  onToggle,
}: KnobProps) {
  const drag = useRef<{ y: number; value: number } | null>(null);
  const set = (v: number) => {
    const c = Math.min(max, Math.max(min, v));
    onValue(c <= min || c >= max ? c : Math.round(c / step) * step);
  };
  const angle = -135 + ((value - min) / (max - min)) * 270;
  return (
    <div className="mixer-knob" data-enabled={enabled}>
      <button type="button" className="mixer-knob-label" disabled={disabled} onClick={onToggle}>
        {label}
      </button>
      <div
        className="mixer-knob-dial"
        role="slider"
        tabIndex={disabled ? -1 : 0}
        aria-label={label}
        aria-valuemin={min}
        aria-valuemax={max}
        aria-valuenow={value}
        style={{ ['--angle' as string]: `${angle}deg` }}
        onPointerDown={(e) => {
          if (disabled) return;
          drag.current = { y: e.clientY, value };
          (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
        }}
        onPointerMove={(e) => {
          if (!drag.current || e.buttons !== 1) return;
          const per = (max - min) / (e.shiftKey ? 560 : 140);
          set(drag.current.value + (drag.current.y - e.clientY) * per);
        }}
        onPointerUp={() => (drag.current = null)}
        onDoubleClick={() => !disabled && set(reset)}
        onKeyDown={(e) => {
          if (disabled) return;
          const k = e.key;
          const big = (max - min) / 10;
          const delta = {
            ArrowUp: step,
            ArrowRight: step,
            ArrowDown: -step,
            ArrowLeft: -step,
            PageUp: big,
            PageDown: -big,
          }[k as 'ArrowUp'];
          if (delta !== undefined) set(value + delta);
          else if (k === 'Home') set(min);
          else if (k === 'End') set(max);
          else return;
          e.preventDefault();
        }}
        onWheel={(e) => {
          if (!disabled && document.activeElement === e.currentTarget) set(value + (e.deltaY < 0 ? step : -step));
        }}
      />
      <span className="mixer-knob-value">{enabled ? formatDecimal(value, step < 1 ? 1 : 0) : offText}</span>
    </div>
  );
}
