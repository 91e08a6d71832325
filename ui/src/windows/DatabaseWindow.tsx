// Stand-in root of the window labelled "database" until its screen lands: the themed window root only.
import { useUiLanguage } from '../i18n/language';

export function DatabaseWindow() {
  useUiLanguage();
  return <div className="studio-shell database-window-shell" data-theme="dark" data-palette="dark" />;
}
