// What the close warning names as running, read from the native side at the moment of the close: the
// LIVE session, the recording and the microphone from the latest status poll, the local microphone
// test from its own status, and callers capturing or return feeds open from the call mixer's status.
// A status that cannot be read counts as not running (the close sequence stops it all the same).
// Contract: CloseActivity, readCloseActivity.
import { captureActive, readStatus } from '../mixer/channels';

export interface CloseActivity {
  broadcastActive: boolean;
  recording: boolean;
  microphone: boolean;
  microphoneTest: boolean;
  callers: boolean;
}

export interface CloseActivitySources {
  broadcastState: string;
  recording: boolean;
  microphoneOpen: boolean;
  invoke(name: 'microphone_test_status' | 'mixer_status'): Promise<unknown>;
}

const settle = (work: Promise<unknown>) =>
  work.then(
    (value) => value,
    () => null,
  );

export async function readCloseActivity(s: CloseActivitySources): Promise<CloseActivity> {
  const [test, mixer] = await Promise.all([
    settle(s.invoke('microphone_test_status')),
    settle(s.invoke('mixer_status')),
  ]);
  const testActive = !!test && typeof test === 'object' && (test as { active?: unknown }).active === true;
  const callers = mixer !== null && readStatus(mixer).channels.some((c) => captureActive(c) || c.returnActive);
  return {
    broadcastActive: ['connecting', 'live', 'reconnecting'].includes(s.broadcastState),
    recording: s.recording,
    microphone: s.microphoneOpen,
    microphoneTest: testActive,
    callers,
  };
}
