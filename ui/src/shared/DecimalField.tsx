// A decimal field that keeps what is typed while it has the focus, so that "1," or "-1,5" can be typed
// through; it shows its value with the interface language's decimal sign ("1,50" in Russian, "1.50" in
// English) and reformats it when the field is left. A point or a comma is read either way. Up and Down
// step the value by `step` within `min` and `max`, as a number field does. The value handed on is a
// plain number; the text the parent formats or reads always has a point.
import { useState } from 'react';
import { decimalSeparator } from '../i18n/numbers';

function readNumber(text: string): number | null {
  const v = Number(text);
  return text !== '' && Number.isFinite(v) ? v : null;
}

export interface DecimalFieldProps {
  label: string;
  hint?: string;
  value: number;
  min: number;
  max?: number;
  step: number;
  name?: string;
  className?: string;
  disabled?: boolean;
  // The value's text with a point; the field shows it with the language's decimal sign.
  format?(value: number): string;
  // The typed text, trimmed and with a point; null leaves the value as it is.
  read?(text: string): number | null;
  onValue(value: number): void;
}

export function DecimalField(props: DecimalFieldProps) {
  const [text, setText] = useState<string | null>(null);
  const format = props.format ?? String;
  const read = (typed: string) => (props.read ?? readNumber)(typed.trim().replace(',', '.'));
  const shown = (value: number) => format(value).replace('.', decimalSeparator());
  const stepBy = (direction: 1 | -1) => {
    const current = read(text ?? format(props.value)) ?? props.value;
    // To the next whole step in that direction: 1.53 goes up to 1.55 and down to 1.50 with a step of 0.05.
    const steps = current / props.step;
    const stepped = (direction > 0 ? Math.floor(steps + 1e-9) + 1 : Math.ceil(steps - 1e-9) - 1) * props.step;
    props.onValue(Number(Math.max(props.min, Math.min(props.max ?? Infinity, stepped)).toFixed(6)));
    // The field shows what the parent kept, which may be narrower than the field's own range.
    setText(null);
  };
  return (
    <label className={props.className}>
      <span>{props.label}</span>
      {props.hint && <small>{props.hint}</small>}
      <input
        type="text"
        inputMode="decimal"
        name={props.name}
        disabled={props.disabled}
        value={text ?? shown(props.value)}
        onFocus={() => setText(shown(props.value))}
        onBlur={() => setText(null)}
        onKeyDown={(e) => {
          if (e.key !== 'ArrowUp' && e.key !== 'ArrowDown') return;
          e.preventDefault();
          stepBy(e.key === 'ArrowUp' ? 1 : -1);
        }}
        onChange={(e) => {
          setText(e.target.value);
          const v = read(e.target.value);
          if (v !== null) props.onValue(v);
        }}
      />
    </label>
  );
}
