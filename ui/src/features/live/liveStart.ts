// The LIVE start that may be under way, as the LIVE panel reports it, for the studio's maintenance
// before a backup: whether one is pending, and its cancel (which stops the broadcast when the start had
// already been sent).
// Contract: registerLiveStart, liveStartPending, cancelLiveStart, LiveStartHandle.

export interface LiveStartHandle {
  pending(): boolean;
  cancel(): Promise<void>;
}

let handle: LiveStartHandle | null = null;

// Answers the function that unregisters the handle (when the panel unmounts).
export function registerLiveStart(next: LiveStartHandle): () => void {
  handle = next;
  return () => {
    if (handle === next) handle = null;
  };
}

export function liveStartPending(): boolean {
  return handle?.pending() ?? false;
}

export async function cancelLiveStart(): Promise<void> {
  await handle?.cancel();
}
