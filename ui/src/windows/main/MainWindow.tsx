// Host of the main window until the studio screen lands: the window root with the header chrome and
// the start-up shell's dialogs (update, route probe, welcome, about), the theme and text-size
// preferences and the studio notification. The studio screen replaces this module as a whole.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { Info, LifeBuoy } from 'lucide-react';
import './mainWindow.css';
import { useUiLanguage } from '../../i18n/language';
import {
  THEME_KEY,
  TEXT_SIZE_KEY,
  nextTheme,
  readStored,
  startTextSize,
  startTheme,
  systemPrefersDark,
  themeAttributes,
  writeStored,
  type TextSize,
  type ThemeName,
} from '../../theme/theme';
import { AppearanceControls, FeedbackButton, StudioPinButton } from '../../features/header/headerChrome';
import { useDraggableDialogs } from '../../shared/draggableDialogs';
import { versionLabel } from '../../shared/version';
import { UpdateDialog } from '../../features/update/UpdateDialog';
import { createBackupBeforeUpdate } from '../../features/update/backupBeforeUpdate';
import { RouteDiagnosticsFrame } from '../../features/route-diagnostics/RouteDiagnosticsDialog';
import { AboutDialog, WelcomeDialog } from '../../features/welcome/WelcomeDialog';
import { completeOnboarding, readOnboardingState } from '../../features/welcome/onboarding';
import {
  beginPersistedStudioSession,
  finishPersistedStudioSession,
  getPersistentProjectStorage,
} from '../../features/project/projectPersistence';
import { createStudioBackup, serializeStudioBackup } from '../../features/project/studioBackup';
import brandPicture from '../../assets/velvicast-speaker-transparent.png';
import { LibraryWorkspace } from '../../features/library/LibraryWorkspace';
import { useStudioLibrary } from '../../features/library/useStudioLibrary';
import { PlaylistEditorHost } from '../../features/playlist/PlaylistEditorHost';
import { usePlaylistEditor } from '../../features/playlist/usePlaylistEditor';
import { MixerDock } from '../../features/mixer/MixerDock';
import { useRadioImport } from '../../features/playlist/useRadioImport';
import { useStudioProject } from '../../features/project/useStudioProject';
import { ProjectMenuItems, RecoveredNotice } from '../../features/project/ProjectMenu';

const NO_SCHEDULE: never[] = [];

const THEME_ITEMS: readonly [ThemeName, string][] = [
  ['light', 'Светлая тема'],
  ['warm', 'Тёплая тема'],
  ['dark', 'Ночная тема'],
];

export default function MainWindow() {
  const { t } = useUiLanguage();
  useDraggableDialogs();
  const [theme, setTheme] = useState<ThemeName>(() => startTheme(readStored(THEME_KEY), systemPrefersDark()));
  const [textSize, setTextSize] = useState<TextSize>(() => startTextSize(readStored(TEXT_SIZE_KEY)));
  const [error, setError] = useState<string | null>(null);
  const [updateOpen, setUpdateOpen] = useState(false);
  const [routeOpen, setRouteOpen] = useState(false);
  const [aboutOpen, setAboutOpen] = useState(false);
  const [onboarding] = useState(() => readOnboardingState(getPersistentProjectStorage()));
  const [welcomeOpen, setWelcomeOpen] = useState(onboarding.show);
  const maintenance = useRef(false);
  const library = useStudioLibrary();
  const editor = usePlaylistEditor({
    library: library.studio.library,
    theme,
    suspended: false,
    onAppend: (entries) =>
      library.updateStudio((s) => ({ ...s, playlist: [...s.playlist, ...entries] }), entries.at(-1)?.id ?? null),
    onError: setError,
    onGenerate: () => undefined,
  });
  const [mixerVisible, setMixerVisible] = useState(false);
  const radioImport = useRadioImport(library, false, setError);
  const project = useStudioProject({
    library,
    stationName: '',
    schedule: NO_SCHEDULE,
    suspended: false,
    onError: setError,
  });

  useEffect(() => writeStored(THEME_KEY, theme), [theme]);
  useEffect(() => writeStored(TEXT_SIZE_KEY, textSize), [textSize]);
  useEffect(() => {
    document.title = `Velvicast Zodudu ${versionLabel}`;
    if (onboarding.migrate) completeOnboarding(window.localStorage);
  }, [onboarding]);

  const beforeInstall = useMemo(
    () =>
      createBackupBeforeUpdate({
        storage: () => window.localStorage,
        catalogLoaded: () => true,
        maintenance: () => maintenance.current,
        backupWorking: () => false,
        prepareMaintenance: async () => {
          maintenance.current = true;
          return () => {
            maintenance.current = false;
          };
        },
        createStudioBackup,
        serializeStudioBackup,
        finishPersistedStudioSession,
        beginPersistedStudioSession,
        onSessionError: setError,
      }),
    [],
  );

  const explore = useCallback(() => {
    completeOnboarding(window.localStorage);
    setWelcomeOpen(false);
  }, []);

  return (
    <div
      className="studio-shell"
      {...themeAttributes(theme)}
      data-workspace="studio"
      data-text-size={textSize}
      data-carts="hidden"
      data-mixer={mixerVisible ? 'shown' : 'hidden'}
    >
      <header className="app-header">
        <div className="brand-block">
          <div className="brand-mark">
            <img src={brandPicture} alt={t('Логотип Velvicast')} />
          </div>
          <div className="brand-copy">
            <strong>Velvicast Zodudu</strong>
          </div>
        </div>
        <nav className="main-menu">
          <div className="main-menu-item">
            <button type="button">{t('Файл')}</button>
            <div className="main-menu-popover">
              <ProjectMenuItems project={project} />
              <button type="button" onClick={() => void radioImport.start()}>
                {t('Импорт M3U…')}
              </button>
              <button type="button" onClick={editor.open}>
                {t('Редактор плейлистов')}
              </button>
            </div>
          </div>
          <div className="main-menu-item">
            <button type="button">{t('Вид')}</button>
            <div className="main-menu-popover">
              <button type="button" onClick={() => setTextSize(textSize === 'large' ? 'normal' : 'large')}>
                {(textSize === 'large' ? '✓ ' : '') + t('Крупные шрифты')}
              </button>
              <button type="button" onClick={() => setMixerVisible(!mixerVisible)}>
                {(mixerVisible ? '✓ ' : '') + t('Микшер')}
              </button>
              {THEME_ITEMS.map(([value, label]) => (
                <button key={value} type="button" onClick={() => setTheme(value)}>
                  {(theme === value ? '✓ ' : '') + t(label)}
                </button>
              ))}
            </div>
          </div>
          <div className="main-menu-item">
            <button type="button">{t('Справка')}</button>
            <div className="main-menu-popover">
              <button type="button" onClick={() => setWelcomeOpen(true)}>
                <LifeBuoy size={15} />
                {t('Начало работы…')}
              </button>
              <button type="button" onClick={() => setRouteOpen(true)}>
                {t('Проверить качество связи…')}
              </button>
              <button type="button" onClick={() => setUpdateOpen(true)}>
                {t('Проверить обновления…')}
              </button>
              <FeedbackButton menu onError={setError} />
            </div>
          </div>
          <div className="main-menu-item">
            <button type="button" title={versionLabel} onClick={() => setAboutOpen(true)}>
              <Info size={15} />
              {t('О программе')}
            </button>
          </div>
        </nav>
        <FeedbackButton onError={setError} />
        <div className="station-summary">
          <span>{error ? t(error) : t('Не в эфире')}</span>
        </div>
        <AppearanceControls
          theme={theme}
          onTheme={() => setTheme(nextTheme(theme))}
          onDiagnostics={() => setRouteOpen(true)}
        />
        <StudioPinButton onError={setError} />
      </header>
      <main className="workspace">
        <LibraryWorkspace largeText={textSize === 'large'} theme={theme} library={library} />
      </main>
      <MixerDock theme={theme} visible={mixerVisible} onVisible={setMixerVisible} />
      {error && (
        <div role="alert" className="studio-notification">
          <span>{t(error)}</span>
          <button type="button" aria-label={t('Скрыть сообщение')} onClick={() => setError(null)}>
            ×
          </button>
        </div>
      )}
      <PlaylistEditorHost editor={editor} library={library.studio.library} />
      <RecoveredNotice project={project} />
      {radioImport.dialog}
      <UpdateDialog
        open={updateOpen}
        onOpen={() => setUpdateOpen(true)}
        onClose={() => setUpdateOpen(false)}
        busy={false}
        beforeInstall={beforeInstall}
      />
      {routeOpen && <RouteDiagnosticsFrame initialServer="live1" onClose={() => setRouteOpen(false)} />}
      {welcomeOpen && <WelcomeDialog onExplore={explore} onConnect={explore} />}
      {aboutOpen && (
        <AboutDialog
          onClose={() => setAboutOpen(false)}
          onCheckUpdates={() => {
            setAboutOpen(false);
            setUpdateOpen(true);
          }}
        />
      )}
    </div>
  );
}
