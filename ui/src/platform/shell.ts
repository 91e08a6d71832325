// The page side of the desktop shell's bridge.
//
// Wire protocol:
//   page -> native: window.webkit.messageHandlers.vlvc.postMessage({ cmd, args }) returns a promise that
//   resolves to the JSON text of { ok: VALUE } or { err: VALUE } (text, because an object loses the order
//   of its keys on its way between the processes). Operations of the shell itself are named
//   "plugin:<module>|<operation>" and are checked against the window's grants; every other name is one of
//   the program's own commands.
//   A command that sends a whole file (FILE_COMMANDS below) takes the byte channel instead: a POST to
//   INVOKE_PATH + name on the page's own origin ("?text=<member>" when a text argument goes as the body),
//   whose body is the JSON text of the other arguments, a line feed and the text itself, so the text
//   crosses as its UTF-8 bytes ("&layout=indent2": the text is compact JSON, which the shell lays out with
//   two-space indentation before the command gets it); the answer is the same { ok } / { err } JSON text,
//   as UTF-8. Each request
//   starts when its call is made, so a read of a file sent as a script message after a save still reaches
//   the native side after it. (A long answer comes faster as a script message: the shell hands a response
//   body to the page a few kilobytes at a time.)
//   native -> page: the shell calls window.__vlvcShellEvent(eventName, payload, sourceLabel).
//   A script at document start sets window.__VLVC_SHELL__ = { label } (the shell marker); a page without
//   it runs "outside the shell".

import type { CommandArgs, CommandName, CommandResult } from './commands.generated';

export type UnlistenFn = () => void;

type Reply = { ok: unknown } | { err: unknown };

interface ShellMessageHandler {
  postMessage(message: { cmd: string; args: Record<string, unknown> }): Promise<string | Reply>;
}

interface ShellGlobal {
  __VLVC_SHELL__?: { label: string };
  __vlvcShellEvent?: (event: string, payload: unknown, source: string) => void;
  webkit?: { messageHandlers?: { vlvc?: ShellMessageHandler } };
}

const shellGlobal = (): ShellGlobal => globalThis as unknown as ShellGlobal;

const OUTSIDE_SHELL = 'outside the shell';

function handler(): ShellMessageHandler | null {
  const g = shellGlobal();
  if (!g.__VLVC_SHELL__) return null;
  return g.webkit?.messageHandlers?.vlvc ?? null;
}

export function isInShell(): boolean {
  return handler() !== null;
}

function currentLabel(): string {
  return shellGlobal().__VLVC_SHELL__?.label ?? 'main';
}

function replyValue<T>(answer: string | Reply): T {
  const reply = typeof answer === 'string' ? (JSON.parse(answer) as Reply) : answer;
  if (reply && typeof reply === 'object' && 'err' in reply) throw reply.err;
  if (reply && typeof reply === 'object' && 'ok' in reply) return reply.ok as T;
  throw 'malformed reply from the shell';
}

// The untyped call under both the program's commands and the shell's own operations; it stays inside
// this module so that every command call goes through the typed `invoke` below.
async function call<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  const h = handler();
  if (!h) throw OUTSIDE_SHELL;
  return replyValue<T>(await h.postMessage({ cmd, args: args ?? {} }));
}

const INVOKE_PATH = '/.vlvc-invoke/';

// The commands whose argument (the member named) can be a whole file, a project of some 35 MB.
const FILE_COMMANDS: Partial<Record<CommandName, string>> = {
  write_project_file: 'contents',
};

async function callOverBytes<T>(cmd: string, args: Record<string, unknown>, member: string): Promise<T> {
  if (!handler()) throw OUTSIDE_SHELL;
  let rest = args;
  let text = '';
  let query = '';
  // A member that is not a text stays among the arguments, for the command to refuse.
  if (typeof args[member] === 'string') {
    rest = { ...args };
    delete rest[member];
    text = args[member] as string;
    query = `?text=${member}`;
  }
  const response = await fetch(INVOKE_PATH + cmd + query, { method: 'POST', body: JSON.stringify(rest) + '\n' + text });
  const body = await response.text();
  if (!response.ok) throw `the shell refused ${cmd}: ${response.status}`;
  return replyValue<T>(body);
}

// write_project_file with `contents` the text JSON.stringify(value, null, 2) writes of the value whose
// compact JSON text (JSON.stringify(value)) is `compactParts` joined. The compact text crosses the byte
// channel ("&layout=indent2") and the shell lays it out with the indentation before the command gets it:
// a quarter fewer bytes cross, and the page does not run the indenting JSON.stringify, several times
// slower than the compact one.
export async function writeIndentedJsonFile(path: string, compactParts: readonly string[]): Promise<void> {
  if (!handler()) throw OUTSIDE_SHELL;
  const response = await fetch(`${INVOKE_PATH}write_project_file?text=contents&layout=indent2`, {
    method: 'POST',
    body: JSON.stringify({ path }) + '\n' + compactParts.join(''),
  });
  const body = await response.text();
  if (!response.ok) throw `the shell refused write_project_file: ${response.status}`;
  replyValue<null>(body);
}

// A command with no required argument may be called without arguments.
type CommandArgsParam<N extends CommandName> =
  Record<string, never> extends CommandArgs<N> ? [args?: CommandArgs<N>] : [args: CommandArgs<N>];

// Calls one of the program's commands (the list in src/ipc/commands/*.toml): a name, argument or result
// that the list does not declare does not compile.
export function invoke<N extends CommandName>(name: N, ...args: CommandArgsParam<N>): Promise<CommandResult<N>> {
  const given = (args[0] ?? {}) as Record<string, unknown>;
  const member = FILE_COMMANDS[name];
  if (member !== undefined) return callOverBytes<CommandResult<N>>(name, given, member);
  return call<CommandResult<N>>(name, given);
}

// ---- events -------------------------------------------------------------------------------------------

type EventHandler = (e: { event: string; payload: unknown; source: string }) => void;

const listeners = new Map<string, Map<number, EventHandler>>();
let nextListenerId = 1;

function installEventSink(): void {
  const g = shellGlobal();
  if (g.__vlvcShellEvent) return;
  g.__vlvcShellEvent = (event: string, payload: unknown, source: string) => {
    const forEvent = listeners.get(event);
    if (!forEvent) return;
    for (const h of [...forEvent.values()]) {
      try {
        h({ event, payload, source });
      } catch (error) {
        console.error(error);
      }
    }
  };
}

export async function listen<T = unknown>(
  event: string,
  handlerFn: (e: { event: string; payload: T; source: string }) => void,
): Promise<UnlistenFn> {
  installEventSink();
  const id = nextListenerId++;
  await call('plugin:event|listen', { event, handler: id });
  let forEvent = listeners.get(event);
  if (!forEvent) {
    forEvent = new Map();
    listeners.set(event, forEvent);
  }
  forEvent.set(id, handlerFn as EventHandler);
  return () => {
    const m = listeners.get(event);
    if (m && m.delete(id)) {
      if (m.size === 0) listeners.delete(event);
      void call('plugin:event|unlisten', { event, eventId: id }).catch(() => undefined);
    }
  };
}

// The payload goes as JSON text made here: a large one (a whole music library) then crosses to the
// native side as one string, which it hands to the receiving page without parsing it.
export async function emit(event: string, payload?: unknown): Promise<void> {
  await call('plugin:event|emit', { event, payloadJson: JSON.stringify(payload ?? null) });
}

export async function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  await emitTextTo(target, event, JSON.stringify(payload ?? null));
}

// A payload from this length on crosses as the UTF-8 bytes of a request's body: as a script message's
// argument a library's tens of megabytes took seconds, with this page waiting.
const LARGE_PAYLOAD_CHARS = 128 * 1024;

// The same with the payload's JSON text made by the caller (which may have made it bit by bit).
export async function emitTextTo(target: string, event: string, payloadJson: string): Promise<void> {
  if (payloadJson.length < LARGE_PAYLOAD_CHARS) {
    await call('plugin:event|emit_to', { target, event, payloadJson });
    return;
  }
  if (!handler()) throw OUTSIDE_SHELL;
  const response = await fetch(`${INVOKE_PATH}plugin:event|emit_to?text=payloadJson`, {
    method: 'POST',
    body: JSON.stringify({ target, event }) + '\n' + payloadJson,
  });
  const body = await response.text();
  if (!response.ok) throw `the shell refused plugin:event|emit_to: ${response.status}`;
  replyValue<null>(body);
}

// ---- windows ------------------------------------------------------------------------------------------

export interface ShellWindow {
  label: string;
  show(): Promise<void>;
  hide(): Promise<void>;
  close(): Promise<void>;
  destroy(): Promise<void>;
  setFocus(): Promise<void>;
  unminimize(): Promise<void>;
  maximize(): Promise<void>;
  setAlwaysOnTop(on: boolean): Promise<void>;
  isAlwaysOnTop(): Promise<boolean>;
  // Outer position, the page's position, inner size and outer size (with the frame) in physical pixels,
  // and the scale factor.
  outerPosition(): Promise<{ x: number; y: number }>;
  innerPosition(): Promise<{ x: number; y: number }>;
  innerSize(): Promise<{ width: number; height: number }>;
  outerSize(): Promise<{ width: number; height: number }>;
  scaleFactor(): Promise<number>;
  onCloseRequested(handler: () => void): Promise<UnlistenFn>;
  onDragDropEvent(handler: (event: DragDropEvent) => void): Promise<UnlistenFn>;
}

// Emitted by the shell to a window when the user asks to close it ("main" also gets its own
// "studio-close-requested" event; its close is always held back).
const CLOSE_REQUESTED_EVENT = 'shell://close-requested';

// Files dragged onto the window's web view from another program: the shell reports the drag itself
// (the page is handed no local paths), with the pointer position in physical pixels.
export interface DragDropEvent {
  type: 'over' | 'leave' | 'drop';
  paths: string[];
  position: { x: number; y: number };
}
const DRAG_DROP_EVENT = 'shell://drag-drop';

function windowHandle(label: string): ShellWindow {
  const op = async (name: string, extra?: Record<string, unknown>): Promise<void> => {
    await call(`plugin:window|${name}`, { label, ...(extra ?? {}) });
  };
  return {
    label,
    show: () => op('show'),
    hide: () => op('hide'),
    close: () => op('close'),
    destroy: () => op('destroy'),
    setFocus: () => op('set_focus'),
    unminimize: () => op('unminimize'),
    maximize: () => op('maximize'),
    setAlwaysOnTop: (on: boolean) => op('set_always_on_top', { value: on }),
    isAlwaysOnTop: () => call<boolean>('plugin:window|is_always_on_top', { label }),
    outerPosition: () => call<{ x: number; y: number }>('plugin:window|outer_position', { label }),
    innerPosition: () => call<{ x: number; y: number }>('plugin:window|inner_position', { label }),
    innerSize: () => call<{ width: number; height: number }>('plugin:window|inner_size', { label }),
    outerSize: () => call<{ width: number; height: number }>('plugin:window|outer_size', { label }),
    scaleFactor: () => call<number>('plugin:window|scale_factor', { label }),
    onCloseRequested: (h: () => void) =>
      listen(CLOSE_REQUESTED_EVENT, (e) => {
        if (e.source === label || e.source === '') h();
      }),
    onDragDropEvent: (h: (event: DragDropEvent) => void) =>
      listen<DragDropEvent>(DRAG_DROP_EVENT, (e) => {
        if (e.source === label) h(e.payload);
      }),
  };
}

export function getCurrentWindow(): ShellWindow {
  return windowHandle(currentLabel());
}

export async function getWindow(label: string): Promise<ShellWindow | null> {
  const labels = await call<string[]>('plugin:window|get_all_windows');
  return labels.includes(label) ? windowHandle(label) : null;
}

// ---- dialogs ------------------------------------------------------------------------------------------

type DialogKind = 'info' | 'warning' | 'error';
type FileFilter = { name: string; extensions: string[] };

export async function messageDialog(text: string, opts?: { title?: string; kind?: DialogKind }): Promise<void> {
  await call('plugin:dialog|message', {
    message: text,
    title: opts?.title ?? null,
    kind: opts?.kind ?? 'info',
    buttons: 'ok',
  });
}

export async function confirmDialog(
  text: string,
  opts?: { title?: string; kind?: DialogKind; okLabel?: string; cancelLabel?: string },
): Promise<boolean> {
  return call<boolean>('plugin:dialog|message', {
    message: text,
    title: opts?.title ?? null,
    kind: opts?.kind ?? 'info',
    buttons: 'okCancel',
    okLabel: opts?.okLabel ?? null,
    cancelLabel: opts?.cancelLabel ?? null,
  });
}

export async function openDialog(opts: {
  title?: string;
  multiple?: boolean;
  directory?: boolean;
  defaultPath?: string;
  filters?: FileFilter[];
}): Promise<string | string[] | null> {
  return call<string | string[] | null>('plugin:dialog|open', {
    title: opts.title ?? null,
    multiple: opts.multiple ?? false,
    directory: opts.directory ?? false,
    defaultPath: opts.defaultPath ?? null,
    filters: opts.filters ?? [],
  });
}

export async function saveDialog(opts: {
  title?: string;
  defaultPath?: string;
  filters?: FileFilter[];
}): Promise<string | null> {
  return call<string | null>('plugin:dialog|save', {
    title: opts.title ?? null,
    defaultPath: opts.defaultPath ?? null,
    filters: opts.filters ?? [],
  });
}
