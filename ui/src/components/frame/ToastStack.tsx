import { memo, useLayoutEffect, useRef, type RefObject } from "react";
import type { Toast } from "./toasts";
import { publishToastRoom } from "./toastRoom";

// The room the notices take at the bottom of the window, published for an overlay dialog to keep
// out of (the notices must never cover its content).
function useToastRoom(stack: RefObject<HTMLDivElement | null>, count: number): void {
  useLayoutEffect(() => {
    const element = stack.current;
    if (!element) return;
    const publish = () => publishToastRoom(count > 0 ? Math.ceil(element.offsetHeight) + 12 : 0);
    publish();
    const observer = new ResizeObserver(publish);
    observer.observe(element);
    return () => observer.disconnect();
  }, [stack, count]);
}

export const ToastStack = memo(function ToastStack({ toasts }: { toasts: readonly Toast[] }) {
  const stack = useRef<HTMLDivElement>(null);
  useToastRoom(stack, toasts.length);
  return (
    <div className="toast-stack" aria-live="polite" ref={stack}>
      {toasts.map((toast) => (
        <div key={toast.id} className={toast.error ? "toast err" : "toast"} dir="auto">
          {toast.text}
        </div>
      ))}
    </div>
  );
});
