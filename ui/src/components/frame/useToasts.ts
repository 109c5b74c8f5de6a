import { useCallback, useEffect, useRef, useState } from "react";
import { addToast, errorText, newToastId, type Toast, type ToastPolicy } from "./toasts";

export function useToasts(policy: ToastPolicy) {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  useEffect(() => {
    const pending = timers.current;
    return () => pending.forEach(clearTimeout);
  }, []);

  const pushToast = useCallback(
    (text: string, error = false) => {
      const toast: Toast = { id: newToastId(), text, error };
      setToasts((list) => addToast(list, toast, policy.max));
      const timer = setTimeout(() => {
        timers.current.delete(timer);
        setToasts((list) => list.filter((t) => t.id !== toast.id));
      }, error ? policy.errorMs : policy.ms);
      timers.current.add(timer);
    },
    [policy],
  );

  const pushError = useCallback((error: unknown) => pushToast(errorText(error), true), [pushToast]);

  return { toasts, pushToast, pushError };
}
