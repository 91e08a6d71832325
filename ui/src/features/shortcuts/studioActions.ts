// The studio's actions by name. The root of the main window registers them all at once as one record
// over every name of the shortcut table, so an action without a handler is a compile error; a shortcut,
// a menu entry or the mixer window reaches the action through its name without knowing its owner.
// Contract: registerStudioActions, runStudioAction, hasStudioAction.
import type { StudioAction } from './shortcuts';

const actions = new Map<StudioAction, () => unknown>();

export function registerStudioActions(handlers: { readonly [A in StudioAction]: () => unknown }): () => void {
  const entries = Object.entries(handlers) as [StudioAction, () => unknown][];
  for (const [action, run] of entries) actions.set(action, run);
  return () => {
    for (const [action, run] of entries) if (actions.get(action) === run) actions.delete(action);
  };
}

export function hasStudioAction(action: StudioAction): boolean {
  return actions.has(action);
}

export async function runStudioAction(action: StudioAction): Promise<void> {
  const run = actions.get(action);
  if (run) await run();
}
