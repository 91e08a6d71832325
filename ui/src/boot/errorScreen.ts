// The screen shown instead of the studio when it cannot start safely: what failed, that no data was
// reset, and a button that starts the page again. Plain page elements, so that the page's entry can show
// it as well when the interface itself did not load.
// Contract: describeFailure, drawErrorScreen(container, failure, t).

// "Kind: message" for an error object, the value itself as text otherwise.
export function describeFailure(failure: unknown): string {
  if (failure instanceof Error) return `${failure.name}: ${failure.message}`;
  if (failure && typeof failure === 'object' && 'message' in failure) {
    const named = failure as { name?: unknown; message: unknown };
    return `${String(named.name ?? 'Error')}: ${String(named.message)}`;
  }
  return String(failure);
}

export function drawErrorScreen(container: HTMLElement, failure: string, t: (text: string) => string): void {
  const screen = document.createElement('main');
  Object.assign(screen.style, { padding: '24px', maxWidth: '780px', marginLeft: 'auto', marginRight: 'auto' });
  const title = document.createElement('h1');
  title.textContent = t('Не удалось безопасно открыть студию');
  const what = document.createElement('p');
  what.textContent = failure;
  const advice = document.createElement('p');
  advice.textContent = t(
    'Данные не сбрасывались. Повторите запуск; при повторной ошибке сохраните это сообщение для поддержки.',
  );
  const again = document.createElement('button');
  again.type = 'button';
  again.textContent = t('Повторить запуск');
  again.addEventListener('click', () => window.location.reload());
  screen.append(title, what, advice, again);
  container.replaceChildren(screen);
}
