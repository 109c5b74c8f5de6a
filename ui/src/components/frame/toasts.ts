// The notices of a window: each toast lives a fixed time, and a new one keeps only the newest
// earlier ones up to the stack's cap.

export interface Toast {
  id: number;
  text: string;
  error: boolean;
  // A notice that counts things of one kind (finished downloads): how many, so that more of them
  // can join it.
  count?: { kind: string; n: number };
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

// The stack after `n` more things of `kind`: when the newest notice counts the same kind they join
// it (same id, so it stays in place) with the text for the new total; otherwise they get a notice
// of their own, with a new id.
export function addCounted(
  toasts: readonly Toast[],
  kind: string,
  n: number,
  text: (total: number) => string,
  max: number,
): Toast[] {
  const newest = toasts[toasts.length - 1];
  if (newest?.count?.kind === kind) {
    const total = newest.count.n + n;
    return [...toasts.slice(0, -1), { ...newest, text: text(total), count: { kind, n: total } }];
  }
  return addToast(toasts, { id: newToastId(), text: text(n), error: false, count: { kind, n } }, max);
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
