// Theme and text-size preferences of the main window, and how a theme lands on a window root.
// Contract: ThemeName, TextSize, THEME_KEY, TEXT_SIZE_KEY, isThemeName, startTheme, nextTheme,
// themeAttributes, startTextSize.

export type ThemeName = 'light' | 'warm' | 'dark';
export type TextSize = 'normal' | 'large';

export const THEME_KEY = 'velvicast-studio-theme';
export const TEXT_SIZE_KEY = 'vlvc-text-size';

export function isThemeName(value: unknown): value is ThemeName {
  return value === 'light' || value === 'warm' || value === 'dark';
}

// The stored theme when it is exactly a theme name; otherwise the system scheme (never "warm").
export function startTheme(stored: string | null, prefersDark: boolean): ThemeName {
  if (isThemeName(stored)) return stored;
  return prefersDark ? 'dark' : 'light';
}

export function nextTheme(theme: ThemeName): ThemeName {
  if (theme === 'light') return 'warm';
  if (theme === 'warm') return 'dark';
  return 'light';
}

export function themeAttributes(theme: ThemeName): { 'data-theme': 'light' | 'dark'; 'data-palette': ThemeName } {
  return { 'data-theme': theme === 'warm' ? 'light' : theme, 'data-palette': theme };
}

export function startTextSize(stored: string | null): TextSize {
  return stored === 'large' ? 'large' : 'normal';
}

export function readStored(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStored(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // The preference then lasts only as long as the window.
  }
}

export function systemPrefersDark(): boolean {
  try {
    return typeof window.matchMedia === 'function' && window.matchMedia('(prefers-color-scheme: dark)').matches;
  } catch {
    return false;
  }
}
