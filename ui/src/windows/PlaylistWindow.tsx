// Stand-in root of the window labelled "playlist" until its screen lands: the themed window root only.
import { useUiLanguage } from '../i18n/language';

export function PlaylistWindow() {
  useUiLanguage();
  return <main className="studio-shell playlist-window-shell" data-theme="dark" data-palette="dark" />;
}
