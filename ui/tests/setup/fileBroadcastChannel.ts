// Node's BroadcastChannel reaches every worker thread of the process, so with test files running side by
// side in threads one file's language switch would reach the pages of the others. A page's channel reaches
// only the windows of its own origin: each test file gets channels of its own, under the same names.
import { randomUUID } from 'node:crypto';

const Shared = globalThis.BroadcastChannel;
if (typeof Shared === 'function') {
  const scope = `${randomUUID()}/`;
  const names = new WeakMap<object, string>();
  class FileBroadcastChannel extends Shared {
    constructor(name: string) {
      super(scope + String(name));
      names.set(this, String(name));
    }
  }
  Object.defineProperty(FileBroadcastChannel.prototype, 'name', {
    configurable: true,
    get(this: object) {
      return names.get(this);
    },
  });
  globalThis.BroadcastChannel = FileBroadcastChannel;
}
