// The studio's actions by name. The root of the main window registers its own actions all at once as
// one record over every name it owns, so an action of the shortcut table without a handler is a
// compile error; the panels that own the rest (the LIVE panel its settings, the microphone its switch,
// the recording its toggle, the mixer dock its visibility) register theirs when they mount, so that a
// shortcut reaches the owner without knowing it.
// Contract: PanelAction, RootAction, registerStudioAction, registerStudioActions, runStudioAction,
// hasStudioAction.
import type { StudioAction } from './shortcuts';

export type PanelAction = 'toggleMicrophone' | 'openLiveSettings' | 'toggleRecording' | 'toggleMixer';
export type RootAction = Exclude<StudioAction, PanelAction>;

const actions = new Map<StudioAction, () => unknown>();

function register(action: StudioAction, run: () => unknown): () => void {
  actions.set(action, run);
  return () => {
    if (actions.get(action) === run) actions.delete(action);
  };
}

export function registerStudioAction(action: PanelAction, run: () => unknown): () => void {
  return register(action, run);
}

export function registerStudioActions(handlers: { readonly [A in RootAction]: () => unknown }): () => void {
  const off = (Object.keys(handlers) as RootAction[]).map((action) => register(action, handlers[action]));
  return () => off.forEach((f) => f());
}

export function hasStudioAction(action: StudioAction): boolean {
  return actions.has(action);
}

export async function runStudioAction(action: StudioAction): Promise<void> {
  const run = actions.get(action);
  if (run) await run();
}
