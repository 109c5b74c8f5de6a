import { useEffect, useRef, type RefObject } from "react";

// The dismiss rule of menus: while open, Escape, the window losing focus and a mouse press outside
// the menu's element close it. The press listener starts one event-loop turn after opening, so the
// press that opened the menu does not close it again.
export function useDismiss(open: boolean, element: RefObject<HTMLElement | null>, onDismiss: () => void): void {
  const latest = useRef(onDismiss);
  latest.current = onDismiss;
  useEffect(() => {
    if (!open) return undefined;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") latest.current();
    };
    const onBlur = () => latest.current();
    const onPress = (event: MouseEvent) => {
      const target = event.target;
      if (target instanceof Node && element.current?.contains(target)) return;
      latest.current();
    };
    window.addEventListener("keydown", onKey);
    window.addEventListener("blur", onBlur);
    const timer = setTimeout(() => document.addEventListener("mousedown", onPress), 0);
    return () => {
      clearTimeout(timer);
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("blur", onBlur);
      document.removeEventListener("mousedown", onPress);
    };
  }, [open, element]);
}
