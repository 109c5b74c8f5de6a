import { createBackend } from "./backend";

// The binding every view uses. The shell's object is looked up once, when the script starts: it
// is injected at document start, before any page script runs.
export const backend = createBackend(window.vykBridge ?? null, {
  userAgent: navigator.userAgent,
  storage: () => window.localStorage,
  now: () => Date.now(),
});

export { createBackend, DOWNLOAD_NOT_FOUND, NO_SHELL_ERROR, type Backend } from "./backend";
export * from "./types";
