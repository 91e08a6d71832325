// The generator's module worker: one request in, progress messages while it works, then one result or
// one error message.
import { setLanguage } from '../../i18n/language';
import { generatePlaylist, type GeneratorMessage, type GeneratorRequest } from './generator';

const scope = self as unknown as {
  postMessage(message: GeneratorMessage): void;
  onmessage: ((event: MessageEvent<GeneratorRequest>) => void) | null;
};

scope.onmessage = (event) => {
  const request = event.data;
  setLanguage(request?.language === 'en' ? 'en' : 'ru');
  try {
    const result = generatePlaylist(request, (tracks) => scope.postMessage({ type: 'progress', tracks }));
    scope.postMessage({ type: 'result', result });
  } catch (error) {
    scope.postMessage({ type: 'error', error: error instanceof Error ? error.message : String(error) });
  }
};
