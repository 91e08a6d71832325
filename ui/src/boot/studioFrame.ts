// The studio's frame while the main window starts: the window's theme, the header with the product's
// name, the tool rail and the workspace, empty. Plain page elements, drawn by the page's entry before the
// interface's library has even loaded; the studio replaces it as soon as it is ready.
// Contract: drawStudioFrame(container).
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

function part(tag: string, className: string): HTMLElement {
  const element = document.createElement(tag);
  element.className = className;
  return element;
}

export function drawStudioFrame(container: HTMLElement): void {
  const frame = part('div', 'studio-shell studio-frame');
  const theme = startTheme(readStored(THEME_KEY), systemPrefersDark());
  for (const [name, value] of Object.entries(themeAttributes(theme))) frame.setAttribute(name, value);
  frame.setAttribute('data-text-size', startTextSize(readStored(TEXT_SIZE_KEY)));
  frame.setAttribute('aria-busy', 'true');
  const header = part('header', 'studio-frame-header');
  const name = document.createElement('strong');
  name.textContent = 'Velvicast Zodudu';
  header.append(name);
  frame.append(header, part('div', 'studio-frame-rail'), part('div', 'studio-frame-workspace'));
  container.replaceChildren(frame);
}
