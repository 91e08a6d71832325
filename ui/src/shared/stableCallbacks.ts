// A record of callbacks that keeps one identity for the component's life, each entry calling the function
// of that name from the latest render. A memoised child given it is not drawn again only because its
// parent made new closures; the set of names is the first render's.
import { useMemo, useRef } from 'react';

type Callbacks = Record<string, (...args: never[]) => unknown>;

export function useStableCallbacks<T extends Callbacks>(latest: T): T {
  const current = useRef(latest);
  current.current = latest;
  return useMemo(() => {
    const stable: Record<string, unknown> = {};
    for (const name of Object.keys(current.current)) {
      stable[name] = (...args: unknown[]) => (current.current[name] as (...a: unknown[]) => unknown)(...args);
    }
    return stable as T;
  }, []);
}
