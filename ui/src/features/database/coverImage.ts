// Cover pictures: the preview check, the sizing and re-encoding of embedded and custom covers, and the
// cache of embedded covers. Pictures are decoded and re-encoded by the web view's own canvas; the
// arithmetic and the quality steps are here, the canvas is behind `CoverImaging`.
// Contract: isPreviewCoverUrl, scaledCoverSize, CoverImaging, canvasImaging, readEmbeddedCover,
// prepareCustomCover, CoverCache, coverCacheKey, COVER_TEXTS.
import { isValidCoverDataUrl, normalizeCatalogPath, type MediaItem } from '../library/mediaItem';

export const PREVIEW_MAX_CHARS = 262_144;
export const CUSTOM_MAX_CHARS = 32_768;
export const CUSTOM_MAX_SIDE = 240;
export const PREVIEW_MAX_SIDE = 512;
export const MAX_COVER_SIDE = 4_096;
export const MAX_COVER_PIXELS = 16_777_216;
export const MAX_COVER_FILE_BYTES = 2_000_000;
export const MAX_EMBEDDED_CHARS = Math.floor((2 * 1024 * 1024 * 4) / 3) + 128;
const PREVIEW_QUALITIES = [0.85, 0.7, 0.5, 0.35];
const CUSTOM_QUALITIES = [0.8, 0.65, 0.5, 0.35];
const COVER_TYPES = ['image/png', 'image/jpeg', 'image/webp'];

const DATA_URL = /^data:image\/(png|jpeg|webp);base64,[A-Za-z0-9+/]*=*$/;

export function isPreviewCoverUrl(value: unknown): value is string {
  return typeof value === 'string' && value.length <= PREVIEW_MAX_CHARS && DATA_URL.test(value);
}

// Scaled so the longer side is at most `maxSide`, never enlarged, each side at least 1 pixel.
export function scaledCoverSize(width: number, height: number, maxSide: number): { width: number; height: number } {
  const scale = Math.min(1, maxSide / Math.max(width, height));
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

export function oversized(width: number, height: number): boolean {
  return width > MAX_COVER_SIDE || height > MAX_COVER_SIDE || width * height > MAX_COVER_PIXELS;
}

export interface DecodedImage {
  width: number;
  height: number;
  source: unknown;
}

export interface CoverImaging {
  decode(url: string): Promise<DecodedImage>;
  // A JPEG data URL of the picture drawn at that size on white; null when there is no drawing context.
  encodeJpeg(image: DecodedImage, width: number, height: number, quality: number): string | null;
  readFile(file: Blob): Promise<string>;
}

export class CoverError extends Error {}

async function reencode(
  image: DecodedImage,
  maxSide: number,
  qualities: readonly number[],
  fits: (url: string) => boolean,
  imaging: CoverImaging,
  noContext: string,
  tooLarge: string,
): Promise<string> {
  const size = scaledCoverSize(image.width, image.height, maxSide);
  for (const quality of qualities) {
    const url = imaging.encodeJpeg(image, size.width, size.height, quality);
    if (url === null) throw new CoverError(noContext);
    if (fits(url)) return url;
  }
  throw new CoverError(tooLarge);
}

// The answer of audio_read_cover as a preview: small enough ones unchanged, others re-encoded.
export async function readEmbeddedCover(value: unknown, imaging: CoverImaging): Promise<string | null> {
  if (value === null) return null;
  if (
    typeof value !== 'string' ||
    value.length > MAX_EMBEDDED_CHARS ||
    !/^data:image\/(png|jpeg|webp);base64,/.test(value)
  ) {
    throw new CoverError('Неподдерживаемая или слишком большая встроенная обложка');
  }
  let image: DecodedImage;
  try {
    image = await imaging.decode(value);
  } catch {
    throw new CoverError('Не удалось декодировать встроенную обложку');
  }
  if (image.width <= 0 || image.height <= 0 || oversized(image.width, image.height)) {
    throw new CoverError('Обложка превышает допустимый размер изображения');
  }
  if (image.width <= PREVIEW_MAX_SIDE && image.height <= PREVIEW_MAX_SIDE && isPreviewCoverUrl(value)) return value;
  return reencode(
    image,
    PREVIEW_MAX_SIDE,
    PREVIEW_QUALITIES,
    isPreviewCoverUrl,
    imaging,
    'Не удалось подготовить предпросмотр обложки',
    'Не удалось уменьшить встроенную обложку',
  );
}

// A picture file chosen by the user (or a Commons thumbnail turned back into a file) as the stored cover.
export async function prepareCustomCover(file: Blob, imaging: CoverImaging): Promise<string> {
  if (!COVER_TYPES.includes(file.type) || file.size > MAX_COVER_FILE_BYTES) {
    throw new CoverError('Выберите PNG, JPG или WebP не больше 2 МБ.');
  }
  const url = await imaging.readFile(file);
  if (!isValidCoverDataUrl(url)) throw new CoverError('Неподдерживаемая обложка');
  let image: DecodedImage;
  try {
    image = await imaging.decode(url);
  } catch {
    throw new CoverError('Неподдерживаемая обложка');
  }
  if (oversized(image.width, image.height)) {
    throw new CoverError('Размер обложки должен быть не больше 4096 × 4096 пикселей.');
  }
  return reencode(
    image,
    CUSTOM_MAX_SIDE,
    CUSTOM_QUALITIES,
    (u) => u.length <= CUSTOM_MAX_CHARS,
    imaging,
    'Не удалось подготовить обложку',
    'Не удалось уменьшить обложку',
  );
}

export function dataUrlToBlob(url: string): Blob {
  const match = /^data:([^;,]+);base64,(.*)$/.exec(url);
  if (!match) throw new CoverError('Неподдерживаемая обложка');
  const bytes = Uint8Array.from(atob(match[2]), (c) => c.charCodeAt(0));
  return new Blob([bytes], { type: match[1] });
}

// The web view's own decoder and encoder.
export const canvasImaging: CoverImaging = {
  decode: (url) =>
    new Promise((resolve, reject) => {
      const img = new Image();
      img.onload = () => resolve({ width: img.naturalWidth, height: img.naturalHeight, source: img });
      img.onerror = () => reject(new Error('decode'));
      img.src = url;
    }),
  encodeJpeg: (image, width, height, quality) => {
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext('2d');
    if (!context) return null;
    context.fillStyle = '#ffffff';
    context.fillRect(0, 0, width, height);
    context.drawImage(image.source as CanvasImageSource, 0, 0, width, height);
    return canvas.toDataURL('image/jpeg', quality);
  },
  readFile: (file) =>
    new Promise((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(String(reader.result));
      reader.onerror = () => reject(reader.error);
      reader.readAsDataURL(file);
    }),
};

export function coverCacheKey(item: Pick<MediaItem, 'nativePath' | 'fileSizeBytes' | 'analyzedAt'>): string | null {
  if (!item.nativePath) return null;
  return `${normalizeCatalogPath(item.nativePath)}\0${item.fileSizeBytes ?? 0}\0${item.analyzedAt ?? ''}`;
}

interface CacheEntry {
  path: string;
  promise: Promise<string | null>;
  started: boolean;
  settled: boolean;
  url: string | null;
  resolve(url: string | null): void;
  reject(error: unknown): void;
}

// Embedded covers by file, least recently used first out, at most two reads at a time.
export class CoverCache {
  private readonly entries = new Map<string, CacheEntry>();
  private running = 0;
  readonly capacity: number;

  constructor(
    private readonly read: (path: string) => Promise<string | null>,
    capacity = 12,
    private readonly parallel = 2,
  ) {
    const size = Math.trunc(Number.isFinite(capacity) ? capacity : 12);
    this.capacity = Math.min(24, Math.max(1, size));
  }

  peek(key: string): string | null {
    return this.entries.get(key)?.url ?? null;
  }

  load(key: string, path: string): Promise<string | null> {
    const existing = this.entries.get(key);
    if (existing) {
      this.entries.delete(key);
      this.entries.set(key, existing);
      return existing.promise;
    }
    let resolve!: (url: string | null) => void;
    let reject!: (error: unknown) => void;
    const promise = new Promise<string | null>((res, rej) => {
      resolve = res;
      reject = rej;
    });
    const entry: CacheEntry = { path, promise, started: false, settled: false, url: null, resolve, reject };
    this.entries.set(key, entry);
    while (this.entries.size > this.capacity) {
      const [oldestKey, oldest] = this.entries.entries().next().value as [string, CacheEntry];
      this.drop(oldestKey, oldest);
    }
    this.pump();
    return promise;
  }

  markInvalid(key: string): void {
    const entry = this.entries.get(key);
    if (entry) entry.url = null;
  }

  invalidate(key: string): void {
    const entry = this.entries.get(key);
    if (entry) this.drop(key, entry);
  }

  private drop(key: string, entry: CacheEntry): void {
    this.entries.delete(key);
    if (!entry.started) entry.resolve(null);
  }

  private pump(): void {
    for (const [key, entry] of this.entries) {
      if (this.running >= this.parallel) return;
      if (entry.started) continue;
      entry.started = true;
      this.running++;
      this.read(entry.path).then(
        (url) => {
          this.running--;
          entry.settled = true;
          entry.url = isPreviewCoverUrl(url) ? url : null;
          entry.resolve(entry.url);
          this.pump();
        },
        (error) => {
          this.running--;
          entry.settled = true;
          if (this.entries.get(key) === entry) this.entries.delete(key);
          entry.reject(error);
          this.pump();
        },
      );
    }
  }
}
