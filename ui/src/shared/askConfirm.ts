// The one way the studio asks the presenter a yes/no question. The page's script must never stop while
// a question is open (playout, crossfades, the status poll and the clock run in it), so the browser's
// blocking `confirm` is never used: in the desktop shell the question is the shell's asynchronous
// native dialog; where that is missing or fails (a plain browser, a shell without dialogs) a small
// in-page dialog asks instead. Texts arrive already translated.
// Contract: askConfirm, ConfirmOptions.
import { confirmDialog, isInShell } from '../platform/shell';
import { t } from '../i18n/language';

export interface ConfirmOptions {
  title?: string;
  kind?: 'info' | 'warning' | 'error';
  okLabel?: string;
  cancelLabel?: string;
}

export async function askConfirm(text: string, opts: ConfirmOptions = {}): Promise<boolean> {
  if (isInShell()) {
    try {
      return await confirmDialog(text, { kind: 'warning', ...opts });
    } catch {
      // fall through to the page's own question
    }
  }
  return pageConfirm(text, opts);
}

// The in-page question: a modal box over the studio with the text and two buttons. Escape and a press
// on the backdrop decline; Enter on the focused "OK" button accepts.
function pageConfirm(text: string, opts: ConfirmOptions): Promise<boolean> {
  if (typeof document === 'undefined') return Promise.resolve(false);
  return new Promise<boolean>((resolve) => {
    const host = document.querySelector('.studio-shell') ?? document.body;
    const backdrop = document.createElement('div');
    backdrop.className = 'modal-backdrop page-confirm';
    const box = document.createElement('section');
    box.className = 'settings-dialog page-confirm-box';
    box.setAttribute('role', 'alertdialog');
    box.setAttribute('aria-modal', 'true');
    if (opts.title) {
      const h = document.createElement('h2');
      h.textContent = opts.title;
      box.append(h);
    }
    const p = document.createElement('p');
    p.style.whiteSpace = 'pre-line';
    p.textContent = text;
    box.append(p);
    const row = document.createElement('div');
    row.className = 'dialog-actions';
    const cancel = document.createElement('button');
    cancel.type = 'button';
    cancel.className = 'secondary-button';
    cancel.textContent = opts.cancelLabel ?? t('Отмена');
    const ok = document.createElement('button');
    ok.type = 'button';
    ok.className = 'primary-button';
    ok.textContent = opts.okLabel ?? t('ОК');
    row.append(cancel, ok);
    box.append(row);
    backdrop.append(box);
    const previous = document.activeElement as HTMLElement | null;
    const finish = (answer: boolean) => {
      backdrop.remove();
      previous?.focus?.({ preventScroll: true });
      resolve(answer);
    };
    ok.addEventListener('click', () => finish(true));
    cancel.addEventListener('click', () => finish(false));
    backdrop.addEventListener('mousedown', (e) => {
      if (e.target === backdrop) finish(false);
    });
    box.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') {
        e.stopPropagation();
        finish(false);
      }
    });
    host.append(backdrop);
    ok.focus({ preventScroll: true });
  });
}
