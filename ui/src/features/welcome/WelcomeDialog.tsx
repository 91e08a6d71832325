// Welcome dialog of the first start, and the about dialog.
// Contract: WelcomeDialog, AboutDialog, WELCOME_QUESTION, SIGNUP_FAILURE.
import { useEffect, useRef, useState } from 'react';
import { ExternalLink, RefreshCw, X } from 'lucide-react';
import { invoke, isInShell } from '../../platform/shell';
import { useUiLanguage } from '../../i18n/language';
import { serviceSiteName, serviceWebsite } from '../../shared/serviceConfig';
import { versionLabel } from '../../shared/version';
import brandPicture from '../../assets/velvicast-speaker-transparent.png';
import './welcome.css';
import { keyIs } from '../../shared/keys';

export const WELCOME_QUESTION = `У вас уже есть радиостанция на ${serviceSiteName}?`;
export const SIGNUP_FAILURE = `Не удалось открыть браузер. Откройте ${serviceWebsite} самостоятельно или попробуйте ещё раз. Студией можно пользоваться без настройки подключения.`;
export const PUBLISHER_LINE = `Velvicast · ${serviceWebsite}`;

const TABBABLE = 'button:not([disabled]), select:not([disabled]), a[href]';

export function WelcomeDialog({ onConnect, onExplore }: { onConnect: () => void; onExplore: () => void }) {
  const { language, setLanguage, t } = useUiLanguage();
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);
  const running = useRef(false);
  const mounted = useRef(false);
  const sectionRef = useRef<HTMLElement | null>(null);
  const titleRef = useRef<HTMLHeadingElement | null>(null);
  const exploreRef = useRef(onExplore);
  exploreRef.current = onExplore;

  useEffect(() => {
    mounted.current = true;
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    titleRef.current?.focus();
    const onFocusIn = (event: FocusEvent) => {
      const section = sectionRef.current;
      const target = event.target;
      if (!section || !(target instanceof Node) || section.contains(target)) return;
      // Focus inside another modal dialog (the update dialog opens above this one) stays there;
      // pulling it back would fight that dialog's own focus trap without end.
      if (target instanceof Element && target.closest('[aria-modal="true"]')) return;
      titleRef.current?.focus();
    };
    document.addEventListener('focusin', onFocusIn);
    return () => {
      mounted.current = false;
      document.removeEventListener('focusin', onFocusIn);
      if (previous && previous.isConnected) previous.focus();
    };
  }, []);

  const onKeyDown = (event: React.KeyboardEvent<HTMLElement>) => {
    if (keyIs(event, 'Escape')) {
      event.preventDefault();
      event.stopPropagation();
      exploreRef.current();
      return;
    }
    if (!keyIs(event, 'Tab') || !sectionRef.current) return;
    const list = [...sectionRef.current.querySelectorAll<HTMLElement>(TABBABLE)];
    if (list.length === 0) {
      event.preventDefault();
      return;
    }
    const focused = document.activeElement;
    const onTitle = focused === titleRef.current;
    const first = list[0];
    const last = list[list.length - 1];
    if (event.shiftKey && (focused === first || onTitle)) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && (focused === last || onTitle)) {
      event.preventDefault();
      first.focus();
    }
  };

  const signUp = async () => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    setFailed(false);
    try {
      if (!isInShell()) throw new Error('outside the shell');
      await invoke('open_radio_signup');
      if (mounted.current) exploreRef.current();
    } catch {
      if (mounted.current) setFailed(true);
    } finally {
      running.current = false;
      if (mounted.current) setBusy(false);
    }
  };

  return (
    <div className="modal-backdrop studio-welcome-backdrop">
      <section
        ref={sectionRef}
        className="settings-dialog dialog-scroll-layout studio-welcome-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="studio-welcome-title"
        aria-describedby="studio-welcome-description"
        onKeyDown={onKeyDown}
      >
        <header className="dialog-header studio-welcome-header">
          <div className="studio-welcome-toolbar">
            <label className="studio-welcome-language">
              <span>{t('Язык / Language')}</span>
              <select value={language} onChange={(event) => setLanguage(event.target.value === 'en' ? 'en' : 'ru')}>
                <option value="ru">Русский</option>
                <option value="en">English</option>
              </select>
            </label>
            <button
              type="button"
              className="icon-button studio-welcome-close"
              aria-label={t('Открыть студию без настройки')}
              onClick={() => exploreRef.current()}
            >
              <X size={18} />
            </button>
          </div>
          <div className="studio-welcome-brand">
            <img src={brandPicture} alt="" />
            <h2 id="studio-welcome-title" ref={titleRef} tabIndex={-1}>
              Velvicast <span>Zodudu</span>
            </h2>
          </div>
          <p id="studio-welcome-description">{t('Бесплатная студия для интернет-вещания')}</p>
        </header>
        <div className="dialog-scroll-body studio-welcome-body">
          <p className="studio-welcome-question">{t(WELCOME_QUESTION)}</p>
          <div className="studio-welcome-choices">
            <button type="button" className="studio-welcome-connect" disabled={busy} onClick={onConnect}>
              {t('Да, подключить мою станцию')}
            </button>
            <button type="button" className="studio-welcome-signup" disabled={busy} onClick={() => void signUp()}>
              {busy ? t('Открываем сайт…') : t('Нет, создать своё радио')}
              <ExternalLink size={16} aria-hidden="true" />
            </button>
          </div>
          {failed && (
            <p role="alert" className="studio-welcome-error">
              {t(SIGNUP_FAILURE)}
            </p>
          )}
        </div>
        <div className="dialog-actions studio-welcome-actions">
          <button type="button" className="studio-welcome-explore" onClick={() => exploreRef.current()}>
            {t('Пока просто посмотреть студию')}
          </button>
        </div>
      </section>
    </div>
  );
}

export function AboutDialog({ onClose, onCheckUpdates }: { onClose: () => void; onCheckUpdates: () => void }) {
  const { t } = useUiLanguage();
  return (
    <div
      className="modal-backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <section
        className="settings-dialog dialog-scroll-layout studio-about-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="demo-center-title"
        onMouseDown={(event) => event.stopPropagation()}
      >
        <header className="dialog-header">
          <div>
            <img className="studio-about-picture" src={brandPicture} alt="" />
            <div>
              <h2 id="demo-center-title">Velvicast Zodudu</h2>
              <p>{versionLabel}</p>
            </div>
          </div>
          <button type="button" className="icon-button" aria-label={t('Закрыть')} onClick={onClose}>
            <X size={18} />
          </button>
        </header>
        <div className="dialog-scroll-body studio-about-body">
          <p>{t('Студия интернет-вещания: музыка, джинглы, микрофон и прямой эфир.')}</p>
          <p className="studio-about-muted">{t('Бета-версия. Рекомендуется работа под контролем ведущего.')}</p>
          <p>{t('Windows 10/11 · 64-разрядная система')}</p>
          <p className="studio-about-muted">{PUBLISHER_LINE}</p>
        </div>
        <div className="dialog-actions">
          <button type="button" className="secondary" onClick={onCheckUpdates}>
            <RefreshCw size={14} />
            {t('Проверить обновления')}
          </button>
          <button type="button" className="primary" onClick={onClose}>
            {t('Закрыть')}
          </button>
        </div>
      </section>
    </div>
  );
}
