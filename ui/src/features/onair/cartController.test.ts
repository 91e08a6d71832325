import { describe, expect, it } from 'vitest';
import type { AudioStatus } from '../../platform/commands.generated';
import { CartController } from './cartController';
import { defaultCartPads, type CartPad } from './cartPads';
import { DEFAULT_AUDIO_STATUS } from './studioState';

function setup() {
  const jingle = {
    id: 'n',
    path: '/j/news.wav',
    nativePath: '/j/news.wav',
    title: 'News',
    artist: 'ID',
    durationMs: 8000,
    codec: 'WAV' as const,
    kind: 'jingle' as const,
  };
  let pads: CartPad[] = defaultCartPads().map((p) => (p.key === 'F3' ? { ...p, media: jingle } : p));
  let status: AudioStatus = DEFAULT_AUDIO_STATUS;
  const calls: string[] = [];
  const errors: string[] = [];
  const dialogs: string[] = [];
  const carts = new CartController({
    invoke: async (name, args) => {
      calls.push(`${name}:${JSON.stringify(args ?? {})}`);
      await new Promise((r) => setTimeout(r, 5));
      if (name === 'audio_toggle_cart') return { ...status, activeOverlayIds: [String(args!.cartId)] };
      if (name === 'audio_stop_cart')
        return { ...status, activeOverlayIds: [], stoppingOverlayIds: [String(args!.cartId)] };
      return status;
    },
    desktop: true,
    getPads: () => pads,
    setPads: (next) => (pads = next),
    status: () => status,
    storeStatus: (s) => (status = s),
    recordPlay: () => undefined,
    showError: (e) => errors.push(e.text + (e.forMs ? ` (${e.forMs} ms)` : '')),
    clearError: () => undefined,
    openDialog: (id) => void dialogs.push(id),
    scheduledPadIds: () => new Set(['cart-f12']),
    confirm: async () => true,
    onChange: () => undefined,
    closePrelistenFor: (id) => void calls.push(`closePrelisten:${id}`),
  });
  return { carts, calls, errors, dialogs, pads: () => pads };
}

describe('cart wall', () => {
  it('a second quick press waits for the start and then fades the jingle out', async () => {
    const s = setup();
    const first = s.carts.triggerCart('F3');
    const second = s.carts.triggerCart('F3');
    await Promise.all([first, second]);
    await s.carts.triggerCart('F3');
    expect(s.calls).toEqual([
      'audio_toggle_cart:{"cartId":"cart-f3","path":"/j/news.wav","duckingDb":-12,"fadeInMs":220,"fadeOutMs":420,"duckAttackMs":600,"duckReleaseMs":900,"stopOthers":true,"cueInMs":null,"cueOutMs":null}',
      'audio_stop_cart:{"cartId":"cart-f3","fadeOutMs":null}',
    ]);
  });

  it('an unassigned pad asks for a file', async () => {
    const s = setup();
    await s.carts.triggerCart('F1');
    expect(s.calls).toEqual([]);
    // A hint that goes by itself, with the pad's dialog opened.
    expect(s.errors).toEqual(['Для {0} сначала назначьте аудиофайл из медиатеки. (8000 ms)']);
    expect(s.dialogs).toEqual(['cart-f1']);
  });

  it('refuses to remove a pad that a schedule task targets', async () => {
    const s = setup();
    expect(await s.carts.setCartCount(11)).toBe(false);
    expect(s.errors).toEqual(['Сначала остановите убираемые джинглы и отключите их задания в расписании.']);
    expect(s.pads()).toHaveLength(12);
  });

  it('assigning a new file stops the pad at once and clears its cues', async () => {
    const s = setup();
    await s.carts.assignCartMedia('cart-f3', undefined);
    expect(s.calls).toEqual(['audio_stop_cart:{"cartId":"cart-f3","fadeOutMs":0}', 'closePrelisten:cart-f3']);
    expect(s.pads()[2].media).toBeUndefined();
  });
});

describe('a scheduled start of a pad', () => {
  function scheduled(answers: { missing?: string[]; playing?: boolean; reassign?: boolean }) {
    const jingle = {
      id: 'h',
      path: '/j/hour.wav',
      nativePath: '/j/hour.wav',
      title: 'Hour',
      artist: 'ID',
      durationMs: 3000,
      codec: 'WAV' as const,
      kind: 'jingle' as const,
    };
    let pads: CartPad[] = defaultCartPads().map((p) => (p.key === 'F1' ? { ...p, media: jingle } : p));
    let status: AudioStatus = DEFAULT_AUDIO_STATUS;
    const calls: string[] = [];
    const carts: CartController = new CartController({
      invoke: async (name) => {
        calls.push(name);
        if (name === 'missing_audio_paths') {
          if (answers.reassign) void carts.assignCartMedia('cart-f1', undefined);
          return answers.missing ?? [];
        }
        if (name === 'audio_status') return { ...status, activeOverlayIds: answers.playing ? ['cart-f1'] : [] };
        if (name === 'audio_toggle_cart') return { ...status, activeOverlayIds: ['cart-f1'] };
        return status;
      },
      desktop: true,
      getPads: () => pads,
      setPads: (next) => (pads = next),
      status: () => status,
      storeStatus: (s) => (status = s),
      recordPlay: () => undefined,
      showError: () => undefined,
      clearError: () => undefined,
      openDialog: () => undefined,
      scheduledPadIds: () => new Set(),
      confirm: async () => true,
      onChange: () => undefined,
      closePrelistenFor: () => undefined,
    });
    return { carts, calls };
  }

  it('checks the file and the engine, then starts the pad and answers its media', async () => {
    const s = scheduled({});
    const media = await s.carts.fireScheduled('cart-f1');
    expect(media.title).toBe('Hour');
    expect(s.calls).toEqual(['missing_audio_paths', 'audio_status', 'audio_toggle_cart']);
  });

  it.each([
    ['the file is gone', { missing: ['/j/hour.wav'] }, 'Аудиофайл назначенного джингла не найден.', 1],
    ['the pad plays already', { playing: true }, 'Джингл F1 уже играет; повторный запуск пропущен.', 2],
    ['the pad was reassigned meanwhile', { reassign: true }, 'Назначение джингла изменилось. Задание пропущено.', 1],
  ])('raises and does not start the pad when %s', async (_, answers, text, commands) => {
    const s = scheduled(answers);
    await expect(s.carts.fireScheduled('cart-f1')).rejects.toThrow(text);
    expect(s.calls.filter((c) => c !== 'audio_stop_cart')).toHaveLength(commands);
    expect(s.calls).not.toContain('audio_toggle_cart');
  });
});
