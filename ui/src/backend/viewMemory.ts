import { useEffect, useState, type RefObject } from "react";

// The little of how the user looks at a window that must outlive its page when the page's process
// ends (it crashed, was killed, went over its memory limit) and the shell loads the page again: the
// list's order, filter and search, the sidebar's open sections and its scroll. It lives in the
// page's session storage, which the web view keeps for its window while the program runs, apart
// from every other window, and which no later run of the program sees: what a user sets to keep
// stays in the settings and the few local-storage flags.

const PREFIX = "vyk-view:";

function sessionStore(): Storage | undefined {
  try {
    return window.sessionStorage;
  } catch {
    return undefined;
  }
}

// The value remembered under `key` when it passes `valid`, else undefined.
export function recall<T>(key: string, valid: (value: unknown) => value is T): T | undefined {
  try {
    const text = sessionStore()?.getItem(PREFIX + key);
    if (text === null || text === undefined) return undefined;
    const value: unknown = JSON.parse(text);
    return valid(value) ? value : undefined;
  } catch {
    return undefined;
  }
}

export function remember(key: string, value: unknown): void {
  try {
    sessionStore()?.setItem(PREFIX + key, JSON.stringify(value));
  } catch {
    // It then lasts as long as the page.
  }
}

// useState whose value is remembered under `key` and is the first value again in the page loaded
// anew.
export function useRememberedState<T>(key: string, initial: T, valid: (value: unknown) => value is T) {
  const [value, setValue] = useState<T>(() => recall(key, valid) ?? initial);
  useEffect(() => remember(key, value), [key, value]);
  return [value, setValue] as const;
}

const isNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

// Remembers how far the element of `ref` is scrolled, and scrolls it there again once it is drawn
// in the page loaded anew (its content is there with the page's first render).
export function useRememberedScroll(ref: RefObject<HTMLElement | null>, key: string): void {
  useEffect(() => {
    const element = ref.current;
    if (!element) return;
    const top = recall(key, isNumber);
    if (top) element.scrollTop = top;
    let frame = 0;
    const onScroll = () => {
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        remember(key, element.scrollTop);
      });
    };
    element.addEventListener("scroll", onScroll, { passive: true });
    return () => {
      element.removeEventListener("scroll", onScroll);
      if (frame) cancelAnimationFrame(frame);
    };
  }, [ref, key]);
}
