import { describe, expect, it } from 'vitest';
import { mp3BitrateKbps } from './mp3Bitrate';

const KBPS_INDEX: Record<number, number> = { 128: 9, 192: 11, 320: 14 };

// One MPEG-1 Layer III stereo frame at 44,100 Hz, its body zero (or carrying an Info header).
function frame(kbps: number, options: { padding?: boolean; info?: 'Xing' | 'Info' | 'VBRI' } = {}): number[] {
  const length = Math.floor((144_000 * kbps) / 44_100) + (options.padding ? 1 : 0);
  const bytes = new Array<number>(length).fill(0);
  bytes[0] = 0xff;
  bytes[1] = 0xfb;
  bytes[2] = (KBPS_INDEX[kbps] << 4) | (options.padding ? 2 : 0);
  bytes[3] = 0x00;
  const put = (at: number, text: string) => [...text].forEach((c, i) => (bytes[at + i] = c.charCodeAt(0)));
  if (options.info === 'Xing' || options.info === 'Info') {
    put(36, options.info);
    bytes[43] = 0x0f; // frames, bytes, TOC and quality fields follow
  }
  if (options.info === 'VBRI') {
    put(36, 'VBRI');
    bytes[41] = 1;
  }
  return bytes;
}

function id3v2(size: number): number[] {
  const out = [0x49, 0x44, 0x33, 3, 0, 0, 0, 0, (size >> 7) & 0x7f, size & 0x7f];
  return out.concat(new Array(size).fill(0));
}

function id3v1(): number[] {
  return [0x54, 0x41, 0x47].concat(new Array(125).fill(0x20));
}

function apeFooter(tagSize: number, flags = 0): number[] {
  const out = [...'APETAGEX'].map((c) => c.charCodeAt(0));
  const le = (v: number) => [v & 0xff, (v >> 8) & 0xff, (v >> 16) & 0xff, (v >>> 24) & 0xff];
  return out.concat(le(2000), le(tagSize), le(0), le(flags), new Array(8).fill(0));
}

const bytes = (...parts: number[][]) => new Uint8Array(parts.flat());

describe('MP3 frame walk', () => {
  it.each<[string, Uint8Array, number | null]>([
    [
      'constant 128 kbit/s behind a Xing header',
      bytes(frame(128, { info: 'Xing' }), frame(128), frame(128, { padding: true }), frame(128)),
      128,
    ],
    [
      'constant 320 kbit/s behind an Info header, in ID3 tags',
      bytes(id3v2(20), frame(320, { info: 'Info' }), frame(320), frame(320), id3v1()),
      320,
    ],
    ['a VBRI frame left out', bytes(frame(192, { info: 'VBRI' }), frame(128), frame(128)), 128],
    [
      'an APEv2 tag with its header cut',
      bytes(
        frame(128),
        frame(128),
        [...'APETAGEX'].map((c) => c.charCodeAt(0)),
        new Array(24).fill(0),
        new Array(10).fill(1),
        apeFooter(42, 0x8000_0000),
      ),
      128,
    ],
    ['one frame only', bytes(frame(128), id3v1()), null],
    ['a broken frame after good ones', bytes(frame(128), frame(128), [0xff, 0x00, 0, 0]), null],
    ['an ID3 size byte above 127', bytes([0x49, 0x44, 0x33, 3, 0, 0, 0, 0, 0x80, 0]), null],
  ])('%s', (_name, data, expected) => {
    expect(mp3BitrateKbps(data)).toBe(expected);
  });

  it('averages frames that alternate 128 and 192 kbit/s', () => {
    const frames = [frame(128), frame(192), frame(128), frame(192)];
    const totalBytes = frames.reduce((n, f) => n + f.length, 0);
    const totalMs = (4 * 1152 * 1000) / 44_100;
    expect(mp3BitrateKbps(bytes(...frames))).toBe(Math.round((totalBytes * 8) / totalMs));
    expect(mp3BitrateKbps(bytes(...frames))).toBe(160);
  });
});
