import { useSyncExternalStore } from "react";

// The media query the style sheet switches to the touch layout with.
export const NARROW_QUERY = "(max-width: 760px)";

const query = typeof window !== "undefined" ? window.matchMedia(NARROW_QUERY) : undefined;

function subscribe(onChange: () => void): () => void {
  query?.addEventListener("change", onChange);
  return () => query?.removeEventListener("change", onChange);
}

// Whether the page is at most 760 px wide now; follows the window as it is resized.
export function useNarrow(): boolean {
  return useSyncExternalStore(subscribe, () => query?.matches ?? false);
}
