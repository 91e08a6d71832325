// A number field in seconds that keeps what is typed while it has the focus, so that "1." or "1,5" can be
// typed through; the value is reformatted only when the field is left.
import { useState } from 'react';

const roundedSeconds = (ms: number) => String(Math.round(ms / 10) / 100);

export function SecondsField(props: {
  label: string;
  hint?: string;
  valueMs: number;
  min: number;
  max?: number;
  step: number;
  name?: string;
  format?(ms: number): string;
  onSeconds(value: number): void;
}) {
  const [text, setText] = useState<string | null>(null);
  const format = props.format ?? roundedSeconds;
  return (
    <label>
      <span>{props.label}</span>
      {props.hint && <small>{props.hint}</small>}
      <input
        type="number"
        name={props.name}
        min={props.min}
        max={props.max}
        step={props.step}
        value={text ?? format(props.valueMs)}
        onFocus={() => setText(format(props.valueMs))}
        onBlur={() => setText(null)}
        onChange={(e) => {
          setText(e.target.value);
          const v = Number(e.target.value.replace(',', '.'));
          if (e.target.value.trim() !== '' && Number.isFinite(v)) props.onSeconds(v);
        }}
      />
    </label>
  );
}
