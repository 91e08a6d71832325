import { describe, expect, it } from 'vitest';
import { setLanguage } from '../../i18n/language';
import {
  DEFAULT_AUDIO_STATUS,
  DEFAULT_BROADCAST_STATUS,
  PlaylistHistory,
  clockTexts,
  errorText,
  readStudioSettings,
  statusLine,
  type StatusLineInputs,
} from './studioState';

const stored = (values: Record<string, string>) => ({ getItem: (k: string) => values[k] ?? null });

describe('stored settings', () => {
  it.each([
    ['vlvc-media-width', '2000', 'mediaWidth', 900],
    ['vlvc-media-width', 'abc', 'mediaWidth', 380],
    ['vlvc-monitor-volume', 'abc', 'monitorVolume', 0],
    ['vlvc-microphone-volume', '7', 'microphoneVolume', 2],
  ] as const)('%s = %s reads as %s %s', (key, value, field, expected) => {
    expect(readStudioSettings(stored({ [key]: value }))[field]).toBe(expected);
  });

  it('start with the defaults when nothing is stored', () => {
    const s = readStudioSettings(stored({}));
    expect([s.mediaWidth, s.monitorVolume, s.microphoneVolume, s.autofitColumns, s.textSize]).toEqual([
      380,
      0.7,
      1,
      true,
      'normal',
    ]);
    expect(
      readStudioSettings(stored({ 'velvicast-studio-playlist-columns-v1': '{"title":10,"bpm":"x"}' })).columnWidths,
    ).toMatchObject({ title: 30, bpm: 48 });
  });
});

describe('status line', () => {
  const base: StatusLineInputs = {
    error: null,
    audio: DEFAULT_AUDIO_STATUS,
    broadcast: DEFAULT_BROADCAST_STATUS,
    liveError: '',
    command: null,
    now: 0,
    playingCartKeys: [],
    desktop: true,
  };
  it.each([
    [
      'the error banner over everything',
      { error: 'Сбой', audio: { ...DEFAULT_AUDIO_STATUS, recording: true } },
      'Сбой',
    ],
    [
      'recording over a crossfade',
      { audio: { ...DEFAULT_AUDIO_STATUS, recording: true, transitioning: true } },
      'Идёт запись мастер-шины · {0}{1}',
    ],
    ['a command over carts', { command: { kind: 'pause' as const, label: 'Пауза' }, playingCartKeys: ['F1'] }, 'Пауза'],
    [
      'carts over another overlay',
      { playingCartKeys: ['F1', 'F3'], audio: { ...DEFAULT_AUDIO_STATUS, overlaying: true } },
      'Быстрые джинглы {0} · ducking активен',
    ],
    ['the browser note outside the shell', { desktop: false }, 'Откройте Windows EXE для воспроизведения и LIVE'],
  ])('shows %s', (_name, patch, text) => {
    expect(statusLine({ ...base, ...patch } as StatusLineInputs).text).toBe(text);
  });

  it.each([
    ['ru', ['0 Б', '10,0 КБ', '10 КБ', '5,0 МБ', '1,00 ГБ']],
    ['en', ['0 B', '10.0 KB', '10 KB', '5.0 MB', '1.00 GB']],
  ] as const)('counts the bytes sent on air with the decimal sign and units of the %s interface', (language, texts) => {
    setLanguage(language);
    const live = (bytesSent: number) =>
      statusLine({ ...base, broadcast: { ...DEFAULT_BROADCAST_STATUS, state: 'live', bitrateKbps: 128, bytesSent } })
        .values?.[2];
    try {
      expect([live(0), live(10_239), live(10_240), live(5 * 1_048_576), live(1_073_741_824)]).toEqual(texts);
    } finally {
      setLanguage('en');
    }
  });
});

describe('clock and history', () => {
  it('shows 60:00 to the next hour exactly on the hour', () => {
    expect(clockTexts(new Date(2026, 0, 5, 14, 0, 0), 'ru-RU').toHour).toBe('60:00');
    expect(clockTexts(new Date(2026, 0, 5, 14, 59, 59, 500), 'ru-RU').toHour).toBe('00:01');
  });

  it('goes back 50 steps after 51 changes, and forward again', () => {
    const history = new PlaylistHistory<number[]>([], (l) => JSON.stringify(l));
    let list: number[] = [];
    for (let i = 1; i <= 51; i++) history.observe((list = [...list, i]));
    let steps = 0;
    for (let back = history.undo(list); back; back = history.undo(list)) {
      list = back;
      history.observe(list);
      steps++;
    }
    expect(steps).toBe(50);
    expect(list).toEqual([1]);
    const forward = history.redo(list)!;
    history.observe(forward);
    expect(forward).toEqual([1, 2]);
  });

  it('starts again from an opened project: nothing to undo or redo, and that list is not recorded', () => {
    const history = new PlaylistHistory<number[]>([], (l) => JSON.stringify(l));
    history.observe([1]);
    history.observe([1, 2]);
    history.undo([1, 2]);
    history.observe([1]);
    history.reset([7, 8]);
    history.observe([7, 8]);
    expect([history.undoStack, history.redoStack]).toEqual([[], []]);
    history.observe([7]);
    expect(history.undo([7])).toEqual([7, 8]);
  });

  it('writes any failure as text', () => {
    expect([errorText('x'), errorText(new Error('y')), errorText({ a: 1 }), errorText(undefined)]).toEqual([
      'x',
      'y',
      '{"a":1}',
      'Неизвестная ошибка аудиодвижка',
    ]);
  });
});
