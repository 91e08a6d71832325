// What the binding engines need of the studio: the mixer commands (strict: failures reach the engine),
// the latest mixer status, the microphone and a cancellable wait.
// Contract: EngineDeps, MicrophoneDucking, errorText, cancellableWait.
import type { MixerStatusRecord } from './channels';

export interface MicrophoneDucking {
  musicPercent: number;
  attackMs: number;
  releaseMs: number;
}

export interface EngineDeps {
  command(name: string, args: Record<string, unknown>): Promise<unknown>;
  status(): MixerStatusRecord;
  microphoneActive(): Promise<boolean>;
  switchMicrophone(on: boolean, ducking?: MicrophoneDucking): Promise<void>;
  onError(text: string): void;
  // Resolves true after `ms`, false when cancelled first.
  wait?(ms: number): { done: Promise<boolean>; cancel(): void };
}

export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

export function cancellableWait(ms: number): { done: Promise<boolean>; cancel(): void } {
  let finish: (v: boolean) => void = () => undefined;
  const done = new Promise<boolean>((resolve) => {
    finish = resolve;
  });
  const timer = setTimeout(() => finish(true), ms);
  return {
    done,
    cancel: () => {
      clearTimeout(timer);
      finish(false);
    },
  };
}
