// A field in seconds for a value kept in milliseconds: a decimal field with the language's decimal sign,
// a comma or a point read either way, Up and Down stepping within its range.
import { DecimalField } from './DecimalField';

const roundedSeconds = (ms: number) => String(Math.round(ms / 10) / 100);

export function SecondsField(props: {
  label: string;
  hint?: string;
  valueMs: number;
  min: number;
  max?: number;
  step: number;
  name?: string;
  className?: string;
  disabled?: boolean;
  // The value's text with a point; the field shows it with the language's decimal sign.
  format?(ms: number): string;
  onSeconds(value: number): void;
}) {
  const format = props.format ?? roundedSeconds;
  return (
    <DecimalField
      label={props.label}
      hint={props.hint}
      value={props.valueMs / 1000}
      min={props.min}
      max={props.max}
      step={props.step}
      name={props.name}
      className={props.className}
      disabled={props.disabled}
      format={(seconds) => format(Math.round(seconds * 1000))}
      onValue={props.onSeconds}
    />
  );
}
