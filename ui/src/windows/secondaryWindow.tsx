// The page frame that the mixer, database and playlist windows share: the document class while the page
// is mounted, the theme on the shell element, the remembered geometry, the held-back close request and
// the pin button.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { Pin, PinOff } from 'lucide-react';
import { useUiLanguage } from '../i18n/language';
import { getCurrentWindow, isInShell } from '../platform/shell';
import { themeAttributes, type ThemeName } from '../theme/theme';

export interface GeometryMemory {
  // Browser storage key of the window's geometry.
  key: string;
  // Quiet time after the last move or resize before the geometry is stored.
  delayMs: number;
  // How often the page looks for a move (the shell reports moves to the native side only).
  checkMs: number;
  // "logical" divides the outer position by the scale factor too; "physical" keeps it as the shell gives it.
  position: 'physical' | 'logical';
}

// Stores the window's outer position and logical inner size a moment after it moved or was resized, and
// once at mount.
function useGeometryMemory({ key, delayMs, checkMs, position }: GeometryMemory): void {
  useEffect(() => {
    const win = getCurrentWindow();
    let timer: ReturnType<typeof setTimeout> | null = null;
    let last = '';
    let stopped = false;
    const store = async () => {
      try {
        const [pos, size, scale] = await Promise.all([win.outerPosition(), win.innerSize(), win.scaleFactor()]);
        const s = scale > 0 ? scale : 1;
        const p = position === 'logical' ? s : 1;
        last = `${pos.x},${pos.y},${size.width},${size.height}`;
        window.localStorage.setItem(
          key,
          JSON.stringify({ x: pos.x / p, y: pos.y / p, width: size.width / s, height: size.height / s }),
        );
      } catch {
        // The next open uses the last stored geometry or the defaults.
      }
    };
    const schedule = () => {
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => void store(), delayMs);
    };
    const check = async () => {
      try {
        const [pos, size] = await Promise.all([win.outerPosition(), win.innerSize()]);
        if (!stopped && `${pos.x},${pos.y},${size.width},${size.height}` !== last) schedule();
      } catch {
        // ignored like a failed store
      }
    };
    schedule();
    window.addEventListener('resize', schedule);
    const poll = setInterval(() => void check(), checkMs);
    return () => {
      stopped = true;
      if (timer) clearTimeout(timer);
      clearInterval(poll);
      window.removeEventListener('resize', schedule);
    };
  }, [key, delayMs, checkMs, position]);
}

// The window's own close request is held back; the page's close routine runs in its place.
function useHeldClose(onCloseRequested: () => void): void {
  const latest = useRef(onCloseRequested);
  latest.current = onCloseRequested;
  useEffect(() => {
    if (!isInShell()) return;
    let unlisten: (() => void) | null = null;
    let gone = false;
    void getCurrentWindow()
      .onCloseRequested(() => latest.current())
      .then((u) => (gone ? u() : (unlisten = u)))
      .catch(() => undefined);
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);
}

export function SecondaryWindowFrame({
  documentClass,
  className,
  theme,
  geometry,
  onCloseRequested,
  element: Element = 'div',
  children,
}: {
  documentClass: string;
  className: string;
  theme: ThemeName;
  geometry: GeometryMemory;
  onCloseRequested(): void;
  element?: 'div' | 'main';
  children: ReactNode;
}) {
  useEffect(() => {
    document.documentElement.classList.add(documentClass);
    return () => document.documentElement.classList.remove(documentClass);
  }, [documentClass]);
  useGeometryMemory(geometry);
  useHeldClose(onCloseRequested);
  return (
    <Element className={`studio-shell ${className}`} {...themeAttributes(theme)}>
      {children}
    </Element>
  );
}

// "Поверх окон": reads the window's always-on-top state at mount, asks for the opposite state on a press
// and shows the answer; a second press while a call runs is ignored.
export function PinToggle({
  topmost,
  pinnedHint,
  unpinnedHint,
  onError,
  className,
  iconSize = 14,
}: {
  topmost(enabled?: boolean): Promise<boolean>;
  pinnedHint: string;
  unpinnedHint: string;
  onError(error: unknown): void;
  className?: string;
  iconSize?: number;
}) {
  const { t } = useUiLanguage();
  const [pinned, setPinned] = useState(false);
  const busy = useRef(false);
  const latest = useRef({ topmost, onError });
  latest.current = { topmost, onError };
  useEffect(() => {
    if (!isInShell()) return;
    latest.current.topmost().then(
      (on) => setPinned(on === true),
      (e) => latest.current.onError(e),
    );
  }, []);
  const toggle = async () => {
    if (busy.current) return;
    busy.current = true;
    try {
      setPinned((await topmost(!pinned)) === true);
    } catch (e) {
      onError(e);
    } finally {
      busy.current = false;
    }
  };
  return (
    <button
      type="button"
      className={className && `${className}${pinned ? ' active' : ''}`}
      aria-pressed={pinned}
      title={t(pinned ? pinnedHint : unpinnedHint)}
      onClick={() => void toggle()}
    >
      {pinned ? <Pin size={iconSize} /> : <PinOff size={iconSize} />}
      {t('Поверх окон')}
    </button>
  );
}
