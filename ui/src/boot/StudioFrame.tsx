// The studio's frame while the main window starts: the window's theme, the header with the product's
// name, the tool rail and the workspace, empty. The studio replaces it as soon as it is ready.
// Contract: StudioFrame.
import {
  readStored,
  startTextSize,
  startTheme,
  systemPrefersDark,
  TEXT_SIZE_KEY,
  THEME_KEY,
  themeAttributes,
} from '../theme/theme';
import './studioFrame.css';

export function StudioFrame() {
  const theme = startTheme(readStored(THEME_KEY), systemPrefersDark());
  return (
    <div
      className="studio-shell studio-frame"
      {...themeAttributes(theme)}
      data-text-size={startTextSize(readStored(TEXT_SIZE_KEY))}
      aria-busy="true"
    >
      <header className="studio-frame-header">
        <strong>Velvicast Zodudu</strong>
      </header>
      <div className="studio-frame-rail" />
      <div className="studio-frame-workspace" />
    </div>
  );
}
