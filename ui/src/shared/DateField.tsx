// A calendar date typed in the interface language's own order (16.12.2026 in Russian, 16/12/2026 in
// English) rather than in the order of the web view's system locale; the value is the date as
// YYYY-MM-DD. What is typed stays while the field has the focus; a whole, real date is taken at once,
// and leaving the field shows the taken value again.
// Contract: DateField, dateFieldOrder, formatDateField, parseDateField.
import { useState } from 'react';
import { uiLocale } from '../i18n/language';

type Part = 'day' | 'month' | 'year';

// The order of day, month and year and the separator of a locale's numeric dates.
export function dateFieldOrder(locale: string): { order: Part[]; separator: string } {
  const parts = new Intl.DateTimeFormat(locale, { day: '2-digit', month: '2-digit', year: 'numeric' }).formatToParts(
    new Date(2026, 11, 16),
  );
  const order = parts.filter((p): p is Intl.DateTimeFormatPart & { type: Part } =>
    ['day', 'month', 'year'].includes(p.type),
  );
  const separator = parts.find((p) => p.type === 'literal')?.value ?? '.';
  return { order: order.map((p) => p.type), separator };
}

const ISO = /^(\d{4})-(\d{2})-(\d{2})$/;

export function formatDateField(iso: string, locale: string): string {
  const m = ISO.exec(iso);
  if (!m) return '';
  const { order, separator } = dateFieldOrder(locale);
  const value = { year: m[1], month: m[2], day: m[3] };
  return order.map((p) => value[p]).join(separator);
}

// The typed text as YYYY-MM-DD when it is a whole, real calendar date in the locale's order.
export function parseDateField(text: string, locale: string): string | null {
  const numbers = text.trim().split(/\D+/).filter(Boolean);
  const { order } = dateFieldOrder(locale);
  if (numbers.length !== 3) return null;
  const value: Record<Part, string> = { day: '', month: '', year: '' };
  order.forEach((p, i) => (value[p] = numbers[i]));
  if (value.year.length !== 4 || value.month.length > 2 || value.day.length > 2) return null;
  const y = Number(value.year);
  const mo = Number(value.month);
  const d = Number(value.day);
  const at = new Date(Date.UTC(y, mo - 1, d));
  if (at.getUTCFullYear() !== y || at.getUTCMonth() !== mo - 1 || at.getUTCDate() !== d) return null;
  return `${value.year}-${String(mo).padStart(2, '0')}-${String(d).padStart(2, '0')}`;
}

export function DateField(props: { value: string; onChange(iso: string): void; 'aria-label'?: string }) {
  const locale = uiLocale();
  const [text, setText] = useState<string | null>(null);
  const { order, separator } = dateFieldOrder(locale);
  const letters = locale.startsWith('ru')
    ? { day: 'ДД', month: 'ММ', year: 'ГГГГ' }
    : { day: 'DD', month: 'MM', year: 'YYYY' };
  return (
    <input
      type="text"
      inputMode="numeric"
      className="date-field"
      aria-label={props['aria-label']}
      placeholder={order.map((p) => letters[p]).join(separator)}
      value={text ?? formatDateField(props.value, locale)}
      onChange={(e) => {
        setText(e.target.value);
        const iso = parseDateField(e.target.value, locale);
        if (iso) props.onChange(iso);
      }}
      onBlur={() => setText(null)}
    />
  );
}
