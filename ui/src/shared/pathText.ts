// File names on the computer are bytes; bytes of a name that are not UTF-8 reach the page carried one by
// one as the code points U+EF80..U+EFFF (byte 0x80 + n as U+EF80 + n), so that the path still names its
// file when it comes back to the native side. Paths keep that form; what the presenter reads shows each
// carried byte as U+FFFD.
const CARRIED_BYTE = /[\uEF80-\uEFFF]/g;

export function displayPathText(text: string): string {
  return text.replace(CARRIED_BYTE, '\uFFFD');
}
