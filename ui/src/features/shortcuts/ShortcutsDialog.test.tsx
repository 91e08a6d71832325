// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { setLanguage } from '../../i18n/language';
import { ShortcutsDialog } from './ShortcutsDialog';
import { defaultBindings, type ShortcutBinding } from './shortcuts';
import { DEFAULT_BINDINGS, type MixerBinding } from '../mixer/bindings';

beforeEach(() => setLanguage('ru'));
afterEach(cleanup);

function open(over: { mixer?: MixerBinding[] } = {}) {
  const onSave = vi.fn<(s: ShortcutBinding[], m: MixerBinding[]) => void>();
  const onClose = vi.fn();
  render(
    <ShortcutsDialog
      studio={defaultBindings()}
      mixer={over.mixer ?? DEFAULT_BINDINGS.map((b) => ({ ...b }))}
      callers={[0]}
      channelName={(c) => c}
      onSave={onSave}
      onClose={onClose}
    />,
  );
  return { onSave, onClose };
}
const keyButton = (title: string) => screen.getByRole('button', { name: `Изменить клавишу: ${title}` });
const press = (code: string, key: string, init: KeyboardEventInit = {}) =>
  act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { code, key, cancelable: true, ...init })));

describe('shortcuts dialog', () => {
  it('captures a key by its physical code, refuses a reserved one and cancels on Escape', () => {
    const { onSave, onClose } = open();
    fireEvent.click(keyButton('Открыть / закрыть микрофон'));
    expect(keyButton('Открыть / закрыть микрофон').textContent).toBe('Нажмите клавиши…');
    expect(screen.getByRole('button', { name: 'Сохранить всё' })).toHaveProperty('disabled', true);
    press('ControlLeft', 'Control', { ctrlKey: true });
    press('KeyK', 'л', { ctrlKey: true });
    expect(keyButton('Открыть / закрыть микрофон').textContent).toBe('Ctrl+K');

    fireEvent.click(keyButton('Открыть / закрыть микрофон'));
    press('F4', 'F4', { altKey: true });
    expect(screen.getByRole('alert').textContent).toBe('Эта комбинация зарезервирована Windows.');
    expect(keyButton('Открыть / закрыть микрофон').textContent).toBe('Ctrl+K');

    fireEvent.click(keyButton('Открыть / закрыть микрофон'));
    press('Escape', 'Escape');
    expect(onClose).not.toHaveBeenCalled();
    expect(keyButton('Открыть / закрыть микрофон').textContent).toBe('Ctrl+K');

    fireEvent.click(keyButton('Открыть / закрыть микрофон'));
    press('KeyS', 's', { ctrlKey: true });
    expect(screen.getByRole('alert').textContent).toBe('Эта комбинация уже назначена: Сохранить проект.');

    fireEvent.click(screen.getByRole('button', { name: 'Сохранить всё' }));
    expect(onSave).toHaveBeenCalledTimes(1);
    expect(onSave.mock.calls[0][0].find((b) => b.id === 'microphone')).toMatchObject({ code: 'KeyK', ctrl: true });
  });

  it('takes F13 as the X11 web view reports it, once its cart row is switched on', () => {
    const { onSave } = open();
    fireEvent.click(screen.getByRole('checkbox', { name: 'Включить: Джингл 13' }));
    fireEvent.click(keyButton('Джингл 13'));
    press('Unidentified', 'F14');
    expect(keyButton('Джингл 13').textContent).toBe('F14');
    fireEvent.click(screen.getByRole('button', { name: 'Сохранить всё' }));
    expect(onSave.mock.calls[0][0].find((b) => b.id === 'cart-13')).toMatchObject({ code: 'F14', enabled: true });
  });

  it('filters rows by the search text', () => {
    open();
    fireEvent.change(screen.getByRole('searchbox'), { target: { value: 'ctrl+shift' } });
    const rows = screen.getAllByRole('listitem').map((li) => li.getAttribute('data-shortcut'));
    expect(rows).toEqual(['recording', 'redo-alternative', 'mixer-panel']);
  });

  it('checks the mixer keys against the studio keys being edited, both ways, before saving', () => {
    const { onSave } = open();
    fireEvent.click(screen.getByRole('tab', { name: 'Микшер' }));
    fireEvent.click(screen.getByRole('button', { name: /^Добавить · 2\/8$/ }));
    const added = screen.getAllByRole('listitem')[2];
    expect(within(added).getByRole('button', { name: 'F13' })).toBeTruthy();
    // The studio's cart 13 cannot be switched on while the new mixer key holds F13.
    fireEvent.click(screen.getByRole('tab', { name: 'Студия' }));
    fireEvent.click(screen.getByRole('checkbox', { name: 'Включить: Джингл 13' }));
    expect(screen.getByRole('alert').textContent).toBe(
      'Эта комбинация уже назначена в микшере. Сначала измените или удалите её там.',
    );
    expect(screen.getByRole('checkbox', { name: 'Включить: Джингл 13' })).toHaveProperty('checked', false);
    // A mixer key captured on a studio key is refused in the mixer tab.
    fireEvent.click(screen.getByRole('tab', { name: 'Микшер' }));
    fireEvent.click(within(screen.getAllByRole('listitem')[2]).getByRole('button', { name: 'F13' }));
    press('Space', ' ');
    expect(screen.getByRole('alert').textContent).toBe(
      'Эта комбинация уже используется студией. Измените её во вкладке «Студия» или выберите другую.',
    );
    press('KeyM', 'm', { metaKey: true });
    fireEvent.click(screen.getByRole('button', { name: 'Сохранить всё' }));
    expect(onSave).toHaveBeenCalledTimes(1);
    expect(onSave.mock.calls[0][1].map((b) => b.code)).toEqual(['KeyM', 'KeyD', 'F13']);
  });

  it('saves nothing while a mixer key it was given meets a studio key', () => {
    const { onSave } = open({
      mixer: [{ ...DEFAULT_BINDINGS[1], id: 'on-space', code: 'Space', ctrl: false, shift: false }],
    });
    fireEvent.click(screen.getByRole('button', { name: 'Сохранить всё' }));
    expect(screen.getByRole('alert').textContent).toBe(
      'Эта комбинация уже назначена в микшере. Сначала измените или удалите её там.',
    );
    expect(onSave).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('checkbox', { name: 'Включить: Воспроизведение / пауза' }));
    fireEvent.click(screen.getByRole('button', { name: 'Сохранить всё' }));
    expect(onSave).toHaveBeenCalledTimes(1);
  });

  it('resets every key of both tabs', () => {
    const { onSave } = open({ mixer: [] });
    fireEvent.click(keyButton('Воспроизведение / пауза'));
    press('KeyP', 'p');
    fireEvent.click(screen.getByRole('button', { name: 'Сбросить все клавиши' }));
    fireEvent.click(screen.getByRole('button', { name: 'Сохранить всё' }));
    expect(onSave.mock.calls[0][0]).toEqual(defaultBindings());
    expect(onSave.mock.calls[0][1].map((b) => b.id)).toEqual(['host-talk', 'music-duck']);
  });
});
