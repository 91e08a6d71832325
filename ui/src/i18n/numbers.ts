// Decimal numbers as the interface shows them: a comma before the fraction in Russian, a point in English
// ("44,1 кГц", "44.1 kHz"), no grouping of thousands. Only what is shown goes through here; values kept in
// records, files or number fields and values sent to the native side keep their point.
//
// Contract: formatDecimal, decimalSeparator.
import { currentLanguage, type UiLanguage } from './language';

export function decimalSeparator(language: UiLanguage = currentLanguage()): string {
  return language === 'ru' ? ',' : '.';
}

// `digits` is either the fixed number of decimals or [fewest, most]: with [0, 2] 0.30 is "0,3" and 1 is "1".
// Rounding is that of toFixed, so a shown value never differs from the one the point form showed.
export function formatDecimal(
  value: number,
  digits: number | readonly [number, number],
  language: UiLanguage = currentLanguage(),
): string {
  const [fewest, most] = typeof digits === 'number' ? [digits, digits] : digits;
  if (!Number.isFinite(value)) return String(value);
  let text = value.toFixed(most);
  const point = text.indexOf('.');
  if (point >= 0) {
    let end = text.length;
    const shortest = point + 1 + fewest;
    while (end > shortest && text[end - 1] === '0') end--;
    if (end === point + 1) end = point;
    text = text.slice(0, end);
  }
  return language === 'ru' ? text.replace('.', ',') : text;
}
