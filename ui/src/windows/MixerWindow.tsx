// Stand-in root of the window labelled "mixer" until its screen lands: the themed window root only.
import { useUiLanguage } from '../i18n/language';

export function MixerWindow() {
  useUiLanguage();
  return <div className="studio-shell mixer-window-shell" data-theme="dark" data-palette="dark" />;
}
