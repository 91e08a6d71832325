import { describe, expect, it } from 'vitest';
import { parseMediaFileName } from '../features/library/metadata';
import { displayPathText } from './pathText';

describe('displayPathText', () => {
  it('shows each carried byte of a name as a replacement character and leaves text alone', () => {
    // "/Архив/Песня.mp3" named in Windows-1251, as the native side hands it over.
    const carried = '/\uEFC0\uEFF0\uEFF5\uEFE8\uEFE2/\uEFCF\uEFE5\uEFF1\uEFED\uEFFF.mp3';
    expect(displayPathText(carried)).toBe('/\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD/\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD.mp3');
    expect(displayPathText('/Музыка/Песня — эфир.mp3')).toBe('/Музыка/Песня — эфир.mp3');
    expect(displayPathText('\uEF7F\uF000')).toBe('\uEF7F\uF000');
  });

  it('gives titles taken from such a file name replacement characters, never the carried code points', () => {
    expect(parseMediaFileName('/m/\uEFCF\uEFE5 - \uEFF1\uEFED.mp3')).toEqual({
      title: '\uFFFD\uFFFD',
      artist: '\uFFFD\uFFFD',
    });
  });
});
