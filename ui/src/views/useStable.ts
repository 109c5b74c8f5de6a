import { useMemo } from "react";
import { useLatest } from "./useLatest";

type Handler = (...args: never[]) => unknown;

// An object of handlers whose identities last as long as the component, each running the version
// of the latest render. Memoized parts of the window get their handlers from here, so a new render
// of the window (a progress event, twice a second) hands them nothing new and they are not drawn
// again. The set of names must not change between renders.
export function useStable<T extends Record<string, Handler>>(handlers: T): T {
  const latest = useLatest(handlers);
  return useMemo(() => {
    const stable: Record<string, (...args: unknown[]) => unknown> = {};
    for (const name of Object.keys(latest.current)) {
      stable[name] = (...args) => (latest.current[name] as (...a: unknown[]) => unknown)(...args);
    }
    return stable as unknown as T;
  }, [latest]);
}
