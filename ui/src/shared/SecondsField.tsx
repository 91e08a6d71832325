// A field in seconds for a value kept in milliseconds: a decimal field with the language's decimal sign,
// a comma or a point read either way, Up and Down stepping within its range.
import { DecimalField, type DecimalFieldProps } from './DecimalField';

const roundedSeconds = (ms: number) => String(Math.round(ms / 10) / 100);

export function SecondsField({
  valueMs,
  format = roundedSeconds,
  onSeconds,
  ...field
}: Omit<DecimalFieldProps, 'value' | 'format' | 'read' | 'onValue'> & {
  valueMs: number;
  // The value's text in seconds with a point, from its milliseconds; the field shows it with the
  // language's decimal sign.
  format?(ms: number): string;
  onSeconds(value: number): void;
}) {
  return (
    <DecimalField
      {...field}
      value={valueMs / 1000}
      format={(seconds) => format(Math.round(seconds * 1000))}
      onValue={onSeconds}
    />
  );
}
