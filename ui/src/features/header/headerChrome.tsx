// Controls of the studio header that are not about broadcasting: the feedback button, the appearance
// block (route probe, theme, language) and the always-on-top pin.
// Contract: FeedbackButton, AppearanceControls, StudioPinButton, themeTitle, ThemeName.
import { useEffect, useRef, useState } from 'react';
import { CircleQuestionMark, Moon, Pin, PinOff, Signal, Sun, SunDim } from 'lucide-react';
import { invoke, isInShell } from '../../platform/shell';
import { useUiLanguage } from '../../i18n/language';
import { failureText } from '../update/updateErrors';
import { studioForumUrl } from '../../shared/serviceConfig';

export type { ThemeName } from '../../theme/theme';
import type { ThemeName } from '../../theme/theme';
import './header.css';

export function FeedbackButton({ menu = false, onError }: { menu?: boolean; onError: (text: string) => void }) {
  const { t } = useUiLanguage();
  const onClick = () => {
    if (!isInShell()) {
      window.open(studioForumUrl, '_blank', 'noopener,noreferrer');
      return;
    }
    invoke('open_studio_forum').catch(() => {
      onError(t('Не удалось открыть форум. Откройте {0} в браузере.', { 0: studioForumUrl }));
    });
  };
  return (
    <button
      type="button"
      className={menu ? 'studio-support-menu' : 'studio-support-button'}
      title={t('Написать на форуме, пожелания, предложения')}
      aria-label={t('Обратная связь')}
      onClick={onClick}
    >
      <CircleQuestionMark size={menu ? 14 : 17} aria-hidden="true" />
      <span>{t('Обратная связь')}</span>
    </button>
  );
}

export function themeTitle(theme: string): string {
  if (theme === 'light') return 'Тема: светлая';
  if (theme === 'warm') return 'Тема: тёплая';
  return 'Тема: ночная';
}

function ThemeIcon({ theme }: { theme: string }) {
  if (theme === 'dark') return <Moon size={17} />;
  if (theme === 'warm') return <SunDim size={17} />;
  return <Sun size={17} />;
}

export function AppearanceControls({
  theme,
  onTheme,
  onDiagnostics,
}: {
  theme: ThemeName;
  onTheme: () => void;
  onDiagnostics: () => void;
}) {
  const { language, setLanguage, t } = useUiLanguage();
  return (
    <div className="station-summary studio-appearance">
      <button
        type="button"
        className="icon-button"
        aria-label={t('Проверить качество связи')}
        title={t('Проверка связи с сервером и отчёт для поддержки')}
        onClick={onDiagnostics}
      >
        <Signal size={17} />
      </button>
      <div className="studio-appearance-pair">
        <button
          type="button"
          className="icon-button theme-button"
          aria-label={t('Сменить тему')}
          title={t(themeTitle(theme))}
          onClick={onTheme}
        >
          <ThemeIcon theme={theme} />
        </button>
        <select
          className="studio-language"
          aria-label={t('Язык / Language')}
          title={t('Язык / Language')}
          value={language}
          onChange={(event) => setLanguage(event.target.value === 'en' ? 'en' : 'ru')}
        >
          <option value="ru">RU</option>
          <option value="en">EN</option>
        </select>
      </div>
    </div>
  );
}

export function StudioPinButton({ onError }: { onError: (text: string) => void }) {
  const { t } = useUiLanguage();
  const [pinned, setPinned] = useState(false);
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  const inShell = isInShell();

  useEffect(() => {
    if (!isInShell()) return;
    let mounted = true;
    invoke('studio_window_topmost').then(
      (answer) => {
        if (mounted) setPinned(answer === true);
      },
      () => undefined,
    );
    return () => {
      mounted = false;
    };
  }, []);

  const onClick = async () => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    try {
      const answer = await invoke('studio_window_topmost', { enabled: !pinned });
      setPinned(answer === true);
    } catch (failure) {
      onError(t('Не удалось закрепить окно: ') + failureText(failure));
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  return (
    <button
      type="button"
      className={`icon-button studio-pin window-pin${pinned ? ' active' : ''}`}
      aria-label={t('Поверх окон')}
      aria-pressed={pinned}
      disabled={busy || !inShell}
      title={pinned ? t('Открепить Zodudu: обычное окно') : t('Закрепить Zodudu поверх других окон')}
      onClick={() => void onClick()}
    >
      {pinned ? <Pin size={16} /> : <PinOff size={16} />}
    </button>
  );
}
