// A track's cover wherever it is shown: the user's own cover first, else the picture embedded in the
// file through the shared cache.
// Contract: useTrackCover, TrackCover, sharedCoverCache.
import { useCallback, useEffect, useState } from 'react';
import { isInShell } from '../../platform/shell';
import { errorText } from '../library/analysisQueue';
import type { MediaItem } from '../library/mediaItem';
import { coverCommands } from './commands';
import { CoverCache, canvasImaging, coverCacheKey, isPreviewCoverUrl, readEmbeddedCover } from './coverImage';

export const sharedCoverCache = new CoverCache(async (path) =>
  readEmbeddedCover(await coverCommands.readCover(path), canvasImaging),
);

export interface TrackCover {
  url: string | null;
  loading: boolean;
  error: string | null;
  customInvalid: boolean;
  source: 'user' | 'embedded' | null;
  retry(): void;
  onError(): void;
}

export function useTrackCover(item: MediaItem | null, cache: CoverCache = sharedCoverCache): TrackCover {
  const [failedCustom, setFailedCustom] = useState<string | null>(null);
  const [embedded, setEmbedded] = useState<{ key: string; url: string | null } | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [generation, setGeneration] = useState(0);

  const custom = item?.coverDataUrl;
  const customOk = isPreviewCoverUrl(custom) && custom !== failedCustom;
  const key = item ? coverCacheKey(item) : null;
  const path = item?.nativePath;

  useEffect(() => {
    if (customOk || !key || !path || !isInShell()) {
      setLoading(false);
      return;
    }
    let live = true;
    const known = cache.peek(key);
    if (known) {
      setEmbedded({ key, url: known });
      setError(null);
      return;
    }
    setLoading(true);
    setError(null);
    cache.load(key, path).then(
      (url) => {
        if (!live) return;
        setEmbedded({ key, url });
        setLoading(false);
      },
      (e) => {
        if (!live) return;
        setEmbedded({ key, url: null });
        setError(errorText(e));
        setLoading(false);
      },
    );
    return () => {
      live = false;
    };
  }, [cache, customOk, key, path, generation]);

  const embeddedUrl = embedded && embedded.key === key ? embedded.url : null;
  const retry = useCallback(() => {
    if (key) cache.invalidate(key);
    setFailedCustom(null);
    setEmbedded(null);
    setGeneration((g) => g + 1);
  }, [cache, key]);
  const onError = useCallback(() => {
    if (customOk && custom) {
      setFailedCustom(custom);
      return;
    }
    if (key) cache.markInvalid(key);
    setEmbedded(key ? { key, url: null } : null);
    setError('Ошибка чтения обложки');
  }, [cache, custom, customOk, key]);

  return {
    url: customOk ? custom! : embeddedUrl,
    loading: !customOk && loading,
    error: customOk ? null : error,
    customInvalid: custom !== undefined && !customOk,
    source: customOk ? 'user' : embeddedUrl ? 'embedded' : null,
    retry,
    onError,
  };
}
