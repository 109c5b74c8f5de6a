import { useEffect, useRef, type RefObject } from "react";

// The dismiss rule of menus: while open, Escape, the window losing focus, the keyboard focus moving
// to something outside the menu's element and a mouse press outside it close the menu. The press
// listener starts one event-loop turn after opening, so the press that opened the menu does not
// close it again.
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
    // Focus that goes nowhere (an item taken out of the page, a press on a bare area) is not the
    // user moving on: the press and the window's blur speak for those.
    const onFocusOut = (event: FocusEvent) => {
      const menu = element.current;
      const [left, next] = [event.target, event.relatedTarget];
      if (!menu || !(left instanceof Node) || !menu.contains(left)) return;
      if (next instanceof Node && !menu.contains(next)) latest.current();
    };
    window.addEventListener("keydown", onKey);
    window.addEventListener("blur", onBlur);
    document.addEventListener("focusout", onFocusOut);
    const timer = setTimeout(() => document.addEventListener("mousedown", onPress), 0);
    return () => {
      clearTimeout(timer);
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("blur", onBlur);
      document.removeEventListener("focusout", onFocusOut);
      document.removeEventListener("mousedown", onPress);
    };
  }, [open, element]);
}
