import { startTransition, useCallback, useEffect, useRef, useState } from "react";
import { addCounted, addToast, errorText, newToastId, type Toast, type ToastPolicy } from "./toasts";

export function useToasts(policy: ToastPolicy) {
  const [toasts, setToastsState] = useState<Toast[]>([]);
  const current = useRef<Toast[]>(toasts);
  // The removal of each shown notice, by id; a notice that changes is timed afresh.
  const timers = useRef(new Map<number, ReturnType<typeof setTimeout>>());

  useEffect(() => {
    const pending = timers.current;
    return () => pending.forEach(clearTimeout);
  }, []);

  // Drawn as a transition, in slices between frames, as the list is: a notice comes with the
  // engine's events, mostly in a burst of them.
  const setToasts = useCallback((next: Toast[]) => {
    current.current = next;
    startTransition(() => setToastsState(next));
  }, []);

  const show = useCallback(
    (next: Toast[], timed: Toast) => {
      // Notices pushed out of the stack need no removal any more.
      const kept = new Set(next.map((t) => t.id));
      for (const t of current.current) {
        if (kept.has(t.id)) continue;
        clearTimeout(timers.current.get(t.id));
        timers.current.delete(t.id);
      }
      setToasts(next);
      const earlier = timers.current.get(timed.id);
      if (earlier !== undefined) clearTimeout(earlier);
      timers.current.set(
        timed.id,
        setTimeout(
          () => {
            timers.current.delete(timed.id);
            setToasts(current.current.filter((t) => t.id !== timed.id));
          },
          timed.error ? policy.errorMs : policy.ms,
        ),
      );
    },
    [policy, setToasts],
  );

  const pushToast = useCallback(
    (text: string, error = false) => {
      const toast: Toast = { id: newToastId(), text, error };
      show(addToast(current.current, toast, policy.max), toast);
    },
    [policy, show],
  );

  // `n` more things of `kind` (finished downloads): they join the newest notice when it counts the
  // same kind, which then shows `text` of the new total and lives on from now.
  const pushCounted = useCallback(
    (kind: string, n: number, text: (total: number) => string) => {
      const next = addCounted(current.current, kind, n, text, policy.max);
      show(next, next[next.length - 1]);
    },
    [policy, show],
  );

  const pushError = useCallback((error: unknown) => pushToast(errorText(error), true), [pushToast]);

  return { toasts, pushToast, pushCounted, pushError };
}
