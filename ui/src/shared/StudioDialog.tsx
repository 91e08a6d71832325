// The frame of the studio's modal dialogs: backdrop, header with icon, title, subtitle and close button,
// a scrolling body and the actions row. A press on the backdrop closes unless `closable` is false. A
// dialog under a later one is marked `dialog-covered`.
// Contract: StudioDialog.
import { useEffect, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { X } from 'lucide-react';
import { useUiLanguage } from '../i18n/language';

// The open dialogs of this page in the order they opened: each but the last is covered by a later one.
const openDialogs: symbol[] = [];
const coverListeners = new Set<() => void>();
const subscribeCover = (listener: () => void) => {
  coverListeners.add(listener);
  return () => void coverListeners.delete(listener);
};

// Whether a dialog opened after this one is still open.
function useCovered(): boolean {
  const [me] = useState(() => Symbol('dialog'));
  useEffect(() => {
    openDialogs.push(me);
    coverListeners.forEach((l) => l());
    return () => {
      openDialogs.splice(openDialogs.indexOf(me), 1);
      coverListeners.forEach((l) => l());
    };
  }, [me]);
  return useSyncExternalStore(subscribeCover, () => openDialogs.includes(me) && openDialogs.at(-1) !== me);
}

export function StudioDialog(props: {
  id: string;
  title: string;
  subtitle?: string;
  icon?: ReactNode;
  className?: string;
  closable?: boolean;
  onClose: () => void;
  actions?: ReactNode;
  children: ReactNode;
}) {
  const { t } = useUiLanguage();
  const closable = props.closable !== false;
  // The focus moves into the dialog when it opens (unless a field inside took it), so its keys
  // (Escape) work before the first click into it.
  const section = useRef<HTMLElement>(null);
  const covered = useCovered();
  useEffect(() => {
    const el = section.current;
    if (el && !el.contains(document.activeElement)) el.focus({ preventScroll: true });
  }, []);
  // Above the whole studio, whatever part of the screen opened it.
  const host = document.querySelector('.studio-shell') ?? document.body;
  return createPortal(
    <div
      className="modal-backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget && closable) props.onClose();
      }}
    >
      <section
        className={`settings-dialog dialog-scroll-layout${covered ? ' dialog-covered' : ''} ${props.className ?? ''}`}
        ref={section}
        tabIndex={-1}
        style={{ outline: 'none' }}
        role="dialog"
        aria-modal="true"
        aria-labelledby={`${props.id}-title`}
        onKeyDown={(event) => {
          if (event.key === 'Escape' && closable) {
            event.stopPropagation();
            props.onClose();
          }
        }}
      >
        <header className="dialog-header">
          <div>
            {props.icon && <span className="dialog-icon">{props.icon}</span>}
            <div>
              <h2 id={`${props.id}-title`}>{props.title}</h2>
              {props.subtitle && <p>{props.subtitle}</p>}
            </div>
          </div>
          <button
            type="button"
            className="icon-button"
            aria-label={t('Закрыть')}
            disabled={!closable}
            onClick={props.onClose}
          >
            <X size={18} />
          </button>
        </header>
        <div className="dialog-scroll-body">{props.children}</div>
        {props.actions && <div className="dialog-actions">{props.actions}</div>}
      </section>
    </div>,
    host,
  );
}
