// Whether the sound dialog is open and the local microphone test runs, for the studio's maintenance
// before a backup; and the test's own stop, so that its queue, its state and its meter end together.
// Contract: reportSoundDialog, registerMicrophoneTest, soundSettingsOpen, stopLocalMicrophoneTest,
// MicrophoneTestHandle.

export interface MicrophoneTestHandle {
  running(): boolean;
  // Stops through the test's queue; answers when `microphone_test_stop` has settled, rejecting with its
  // failure.
  stop(): Promise<void>;
}

let dialogOpen = false;
let test: MicrophoneTestHandle | null = null;

export function reportSoundDialog(open: boolean): void {
  dialogOpen = open;
}

// Answers the function that unregisters the test (when it unmounts).
export function registerMicrophoneTest(handle: MicrophoneTestHandle): () => void {
  test = handle;
  return () => {
    if (test === handle) test = null;
  };
}

export function soundSettingsOpen(): boolean {
  return dialogOpen || (test?.running() ?? false);
}

// The shown test stops itself; without one, `fallback` stops whatever the native side may still run.
export async function stopLocalMicrophoneTest(fallback: () => Promise<unknown>): Promise<void> {
  if (test?.running()) await test.stop();
  else await fallback();
}
