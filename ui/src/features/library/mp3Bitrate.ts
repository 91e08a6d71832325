// The bit rate of an MP3 file picked in a plain browser, from a walk over its frames: tags at both ends
// skipped, every frame checked, a leading Xing, Info or VBRI frame left out; any fault gives no answer.
// Contract: mp3BitrateKbps.

const MPEG1_KBPS = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320];
const MPEG2_KBPS = [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160];
const RATES = [44_100, 48_000, 32_000];

const ascii = (b: Uint8Array, at: number, text: string) => {
  if (at < 0 || at + text.length > b.length) return false;
  for (let i = 0; i < text.length; i++) if (b[at + i] !== text.charCodeAt(i)) return false;
  return true;
};
const u32le = (b: Uint8Array, at: number) => (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24)) >>> 0;
const u32be = (b: Uint8Array, at: number) => ((b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]) >>> 0;

// Where the audio starts after the leading ID3v2 tags, or null for a damaged tag.
function skipId3v2(b: Uint8Array): number | null {
  let pos = 0;
  while (ascii(b, pos, 'ID3')) {
    if (pos + 10 > b.length) return null;
    const major = b[pos + 3];
    if (major < 2 || major > 4) return null;
    let size = 0;
    for (let i = 6; i < 10; i++) {
      if (b[pos + i] > 127) return null;
      size = size * 128 + b[pos + i];
    }
    let next = pos + 10 + size;
    if (major === 4 && (b[pos + 5] & 0x10) !== 0) {
      if (!ascii(b, next, '3DI')) return null;
      next += 10;
    }
    if (next > b.length) return null;
    pos = next;
  }
  return pos;
}

// Where the audio ends before the trailing ID3v1 and APEv2 tags, or null for a damaged APE tag.
function cutTrailingTags(b: Uint8Array, start: number): number | null {
  let end = b.length;
  for (;;) {
    if (end - start >= 128 && ascii(b, end - 128, 'TAG')) {
      end -= 128;
      continue;
    }
    if (end - start >= 32 && ascii(b, end - 32, 'APETAGEX')) {
      const footer = end - 32;
      const version = u32le(b, footer + 8);
      const size = u32le(b, footer + 12);
      const flags = u32le(b, footer + 20);
      if ((version !== 1000 && version !== 2000) || size < 32 || size > end - start || (flags & 1) !== 0) return end;
      end -= size;
      if ((flags & 0x8000_0000) !== 0) {
        if (end - start < 32 || !ascii(b, end - 32, 'APETAGEX')) return null;
        end -= 32;
      }
      continue;
    }
    return end;
  }
}

interface Frame {
  length: number;
  kbps: number;
  mpeg1: boolean;
  rate: number;
  mono: boolean;
  protectedByCrc: boolean;
}

function readFrame(b: Uint8Array, pos: number, end: number): Frame | null {
  if (pos + 4 > end || b[pos] !== 0xff || (b[pos + 1] & 0xe0) !== 0xe0) return null;
  const version = (b[pos + 1] >> 3) & 3;
  const layer = (b[pos + 1] >> 1) & 3;
  if (version === 1 || layer !== 1) return null;
  const bitrateIndex = b[pos + 2] >> 4;
  const rateIndex = (b[pos + 2] >> 2) & 3;
  if (bitrateIndex < 1 || bitrateIndex > 14 || rateIndex > 2) return null;
  const mpeg1 = version === 3;
  const kbps = (mpeg1 ? MPEG1_KBPS : MPEG2_KBPS)[bitrateIndex];
  const rate = RATES[rateIndex] / (mpeg1 ? 1 : version === 2 ? 2 : 4);
  const padding = (b[pos + 2] >> 1) & 1;
  const length = Math.floor(((mpeg1 ? 144_000 : 72_000) * kbps) / rate) + padding;
  if (pos + length > end) return null;
  return { length, kbps, mpeg1, rate, mono: b[pos + 3] >> 6 === 3, protectedByCrc: (b[pos + 1] & 1) === 0 };
}

function isInfoFrame(b: Uint8Array, pos: number, f: Frame): boolean {
  const side = f.mpeg1 ? (f.mono ? 17 : 32) : f.mono ? 9 : 17;
  const at = pos + 4 + (f.protectedByCrc ? 2 : 0) + side;
  let zeros = true;
  for (let i = pos + 4 + (f.protectedByCrc ? 2 : 0); i < at; i++) if (b[i] !== 0) zeros = false;
  if (zeros && (ascii(b, at, 'Xing') || ascii(b, at, 'Info')) && at + 8 <= pos + f.length) {
    const flags = u32be(b, at + 4);
    const fields = (flags & 1 ? 4 : 0) + (flags & 2 ? 4 : 0) + (flags & 4 ? 100 : 0) + (flags & 8 ? 4 : 0);
    if (flags <= 15 && at + 8 + fields <= pos + f.length) return true;
  }
  return ascii(b, pos + 36, 'VBRI') && pos + 42 <= pos + f.length && ((b[pos + 40] << 8) | b[pos + 41]) === 1;
}

export function mp3BitrateKbps(bytes: Uint8Array): number | null {
  const start = skipId3v2(bytes);
  if (start === null) return null;
  const end = cutTrailingTags(bytes, start);
  if (end === null) return null;
  let pos = start;
  let first: Frame | null = null;
  let counted = 0;
  let totalBytes = 0;
  let totalMs = 0;
  let constant: number | null = null;
  let mixed = false;
  while (pos < end) {
    const f = readFrame(bytes, pos, end);
    if (!f) return null;
    if (first && (f.mpeg1 !== first.mpeg1 || f.rate !== first.rate)) return null;
    const skip = !first && isInfoFrame(bytes, pos, f);
    if (!first) first = f;
    if (!skip) {
      counted++;
      totalBytes += f.length;
      totalMs += ((f.mpeg1 ? 1152 : 576) / f.rate) * 1000;
      if (constant === null) constant = f.kbps;
      else if (constant !== f.kbps) mixed = true;
    }
    pos += f.length;
  }
  if (counted < 2) return null;
  return mixed ? Math.round((totalBytes * 8) / totalMs) : constant;
}
