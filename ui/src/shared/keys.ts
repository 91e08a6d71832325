// The key a keyboard event stands for. In the desktop shell's web view a key may arrive with `key`
// "Unidentified" while `code` still names it (a real Shift+Tab is the keysym ISO_Left_Tab there), so
// every key handler compares both.
// Contract: keyIs(event, name), keyName(event).

export interface KeyLike {
  key: string;
  code: string;
}

// The codes that stand for a key name where they differ from the name itself.
const CODES: Record<string, readonly string[]> = {
  ' ': ['Space'],
  Enter: ['Enter', 'NumpadEnter'],
};

function codesOf(name: string): readonly string[] {
  return CODES[name] ?? [name];
}

// Whether the event is the key `name` (a `KeyboardEvent.key` value such as 'Tab', 'Escape', 'Enter', ' ').
export function keyIs(event: KeyLike, name: string): boolean {
  return event.key === name || codesOf(name).includes(event.code);
}

// The event's key name: its `key`, or, when the view could not name it, the name its `code` stands for.
export function keyName(event: KeyLike): string {
  if (event.key && event.key !== 'Unidentified') return event.key;
  for (const [name, codes] of Object.entries(CODES)) if (codes.includes(event.code)) return name;
  return event.code;
}
