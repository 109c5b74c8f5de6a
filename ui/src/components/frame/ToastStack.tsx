import { memo, useLayoutEffect, useRef, type RefObject } from "react";
import type { Toast } from "./toasts";
import { publishToastRoom } from "./toastRoom";

// The room the notices take at the bottom of the window, published for an overlay dialog to keep
// out of (the notices must never cover its content).
//
// Measured by the observer, after the browser's own layout: read in the commit that brings a
// notice, the height made the browser lay the whole window out at once, together with whatever else
// that commit changed (the first rows of a burst of links come with their notice).
function useToastRoom(stack: RefObject<HTMLDivElement | null>): void {
  useLayoutEffect(() => {
    const element = stack.current;
    if (!element) return;
    // With no notice shown the stack has no height, and the room is none.
    const observer = new ResizeObserver(() => {
      const height = element.offsetHeight;
      publishToastRoom(height > 0 ? Math.ceil(height) + 12 : 0);
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, [stack]);
}

export const ToastStack = memo(function ToastStack({ toasts }: { toasts: readonly Toast[] }) {
  const stack = useRef<HTMLDivElement>(null);
  useToastRoom(stack);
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
