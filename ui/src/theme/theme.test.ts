import { describe, expect, it } from 'vitest';
import { nextTheme, startTextSize, startTheme, themeAttributes } from './theme';

describe('theme preference', () => {
  it.each([
    ['light', false, 'light'],
    ['warm', true, 'warm'],
    ['dark', false, 'dark'],
    ['Dark', false, 'light'],
    ['Dark', true, 'dark'],
    ['', true, 'dark'],
    [null, false, 'light'],
    ['sepia', true, 'dark'],
  ] as const)('stored %j with a dark system %s starts %s', (stored, dark, theme) => {
    expect(startTheme(stored, dark)).toBe(theme);
  });

  it.each([
    ['dark', 'light'],
    ['light', 'warm'],
    ['warm', 'dark'],
  ] as const)('the header button goes from %s to %s', (from, to) => {
    expect(nextTheme(from)).toBe(to);
  });

  it.each([
    ['dark', { 'data-theme': 'dark', 'data-palette': 'dark' }],
    ['light', { 'data-theme': 'light', 'data-palette': 'light' }],
    ['warm', { 'data-theme': 'light', 'data-palette': 'warm' }],
  ] as const)('%s lands on the root as %o', (theme, attributes) => {
    expect(themeAttributes(theme)).toEqual(attributes);
  });

  it.each([
    ['large', 'large'],
    ['Large', 'normal'],
    ['normal', 'normal'],
    [null, 'normal'],
  ] as const)('text size %j reads %s', (stored, size) => {
    expect(startTextSize(stored)).toBe(size);
  });
});
