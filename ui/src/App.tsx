// Host of the main window until the studio screen lands: the window root with the header chrome.
import { useUiLanguage } from './i18n/language';

export default function App() {
  useUiLanguage();
  return (
    <div className="studio-shell" data-theme="dark" data-palette="dark" data-workspace="studio" data-text-size="normal">
      <header className="app-header" />
    </div>
  );
}
