// A field in seconds that keeps what is typed while it has the focus, so that "1," or "1,5" can be typed
// through; it shows its value with the interface language's decimal sign ("1,50" in Russian, "1.50" in
// English) and reformats it when the field is left. A point or a comma is read either way. Up and Down
// step the value by `step` within `min` and `max`, as a number field does.
import { useState } from 'react';
import { decimalSeparator } from '../i18n/numbers';

const roundedSeconds = (ms: number) => String(Math.round(ms / 10) / 100);

function readSeconds(text: string): number | null {
  const v = Number(text.trim().replace(',', '.'));
  return text.trim() !== '' && Number.isFinite(v) ? v : null;
}

export function SecondsField(props: {
  label: string;
  hint?: string;
  valueMs: number;
  min: number;
  max?: number;
  step: number;
  name?: string;
  // The value's text with a point; the field shows it with the language's decimal sign.
  format?(ms: number): string;
  onSeconds(value: number): void;
}) {
  const [text, setText] = useState<string | null>(null);
  const format = props.format ?? roundedSeconds;
  const shown = (ms: number) => format(ms).replace('.', decimalSeparator());
  const stepBy = (direction: 1 | -1) => {
    const current = readSeconds(text ?? format(props.valueMs)) ?? props.valueMs / 1000;
    // To the next whole step in that direction: 1.53 goes up to 1.55 and down to 1.50 with a step of 0.05.
    const steps = current / props.step;
    const stepped = (direction > 0 ? Math.floor(steps + 1e-9) + 1 : Math.ceil(steps - 1e-9) - 1) * props.step;
    const next = Number(Math.max(props.min, Math.min(props.max ?? Infinity, stepped)).toFixed(6));
    props.onSeconds(next);
    setText(shown(Math.round(next * 1000)));
  };
  return (
    <label>
      <span>{props.label}</span>
      {props.hint && <small>{props.hint}</small>}
      <input
        type="text"
        inputMode="decimal"
        name={props.name}
        value={text ?? shown(props.valueMs)}
        onFocus={() => setText(shown(props.valueMs))}
        onBlur={() => setText(null)}
        onKeyDown={(e) => {
          if (e.key !== 'ArrowUp' && e.key !== 'ArrowDown') return;
          e.preventDefault();
          stepBy(e.key === 'ArrowUp' ? 1 : -1);
        }}
        onChange={(e) => {
          setText(e.target.value);
          const v = readSeconds(e.target.value);
          if (v !== null) props.onSeconds(v);
        }}
      />
    </label>
  );
}
