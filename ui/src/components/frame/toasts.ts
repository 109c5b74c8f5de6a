// The notices of a window: each toast lives a fixed time, and a new one keeps only the newest
// earlier ones up to the stack's cap.

export interface Toast {
  id: number;
  text: string;
  error: boolean;
}

export interface ToastPolicy {
  // Toasts shown at once, the new one included.
  max: number;
  ms: number;
  errorMs: number;
}

// Dialog windows: errors only, at most three, seven seconds each.
export const dialogWindowToasts: ToastPolicy = { max: 3, ms: 7000, errorMs: 7000 };

// The main window: at most four, 3.5 seconds, errors seven seconds.
export const mainWindowToasts: ToastPolicy = { max: 4, ms: 3500, errorMs: 7000 };

export function addToast(toasts: readonly Toast[], toast: Toast, max: number): Toast[] {
  return [...toasts.slice(Math.max(0, toasts.length - (max - 1))), toast];
}

export function newToastId(): number {
  return Date.now() + Math.random();
}

// Anything a failed call rejects with, as the text to show: the native side rejects with plain
// strings; anything else (a script error) shows its message.
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}
