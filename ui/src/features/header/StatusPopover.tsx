// The header's status: a compact button (the chosen LIVE profile as "MP3 128k", else "Профиль") with the
// status line, marked as failing, that opens a popover with the status line, the LIVE profile text, the
// project's saved state with its save button, and the monitor button that opens the mixer.
// Contract: StatusPopover, StatusPopoverProps.
import { useCallback, useRef, useState } from 'react';
import { Save, Volume2 } from 'lucide-react';
import { uiLocale, useUiLanguage } from '../../i18n/language';
import { useDismiss } from '../../shared/useDismiss';
import './header.css';

export interface StatusPopoverProps {
  // The status line, already in the interface language.
  line: string;
  failing: boolean;
  profileLine: { text: string; values?: Record<string, string> };
  compactLabel: string | null;
  projectChanged: boolean;
  savedAt: number | null;
  onSave(): void;
  saveShortcut: string;
  monitorVolume: number;
  onMonitor(): void;
}

export function StatusPopover(p: StatusPopoverProps) {
  const { t } = useUiLanguage();
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const close = useCallback(() => setOpen(false), []);
  useDismiss(open, box, close);
  const project = p.projectChanged
    ? t('Есть несохранённые правки плейлиста, джинглов или настроек проекта.')
    : p.savedAt !== null
      ? t('Проект сохранён: {0}', {
          0: new Date(p.savedAt).toLocaleTimeString(uiLocale(), { hour: '2-digit', minute: '2-digit' }),
        })
      : t('Проект ещё не сохранён');
  const choose = (run: () => void) => () => {
    setOpen(false);
    run();
  };
  return (
    <div className={`station-summary${p.failing ? ' failing' : ''}`} ref={box}>
      <button
        type="button"
        className="status-popover-toggle"
        title={p.line}
        aria-expanded={open}
        aria-haspopup="dialog"
        onClick={() => setOpen((o) => !o)}
      >
        <span className="status-dot" />
        <strong>{p.compactLabel ?? t('Профиль')}</strong>
        <span className="status-line-text" data-testid="status-line">
          {p.line}
        </span>
      </button>
      {open && (
        <div className="status-popover" role="dialog" aria-label={t('Состояние студии')}>
          <p className="status-popover-line">{p.line}</p>
          <p>{t(p.profileLine.text, p.profileLine.values)}</p>
          <p className={p.projectChanged ? 'status-popover-dirty' : ''}>{project}</p>
          <button type="button" onClick={choose(p.onSave)}>
            <Save size={14} aria-hidden="true" />
            {t('Сохранить проект')}
            <small>{p.saveShortcut}</small>
          </button>
          <button type="button" onClick={choose(p.onMonitor)}>
            <Volume2 size={14} aria-hidden="true" />
            {t('Громкость прослушивания: {0}% · открыть микшер', { 0: Math.round(p.monitorVolume * 100) })}
          </button>
        </div>
      )}
    </div>
  );
}
