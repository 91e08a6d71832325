// The studio's actions by name, registered by the panels that own them (the LIVE panel its settings,
// the microphone its switch, the on-air screen its playout and carts), so that a shortcut reaches the
// owner without knowing it.
// Contract: registerStudioAction, runStudioAction, hasStudioAction.
import type { StudioAction } from './shortcuts';

const actions = new Map<StudioAction, () => unknown>();

export function registerStudioAction(action: StudioAction, run: () => unknown): () => void {
  actions.set(action, run);
  return () => {
    if (actions.get(action) === run) actions.delete(action);
  };
}

export function hasStudioAction(action: StudioAction): boolean {
  return actions.has(action);
}

export async function runStudioAction(action: StudioAction): Promise<void> {
  const run = actions.get(action);
  if (run) await run();
}
