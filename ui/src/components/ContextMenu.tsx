import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { pushBackHandler } from "./frame/backStack";
import { MenuList } from "./MenuList";
import type { MenuItem } from "./menuItem";
import { useDismiss } from "./useDismiss";
import { useNarrow } from "./useNarrow";

export interface ContextMenuProps {
  // Page position of the gesture that opened the menu.
  x: number;
  y: number;
  items: readonly MenuItem[];
  onClose: () => void;
}

const EDGE = 8;

// A menu at a page position, kept 8 px inside the page once its size is known; on narrow pages a
// bottom sheet over a scrim. While open it is on the back stack, so a Back action closes it.
export function ContextMenu({ x, y, items, onClose }: ContextMenuProps) {
  const narrow = useNarrow();
  const element = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState({ left: x, top: y });
  const latestClose = useRef(onClose);
  latestClose.current = onClose;

  useDismiss(true, element, onClose);
  useEffect(() => pushBackHandler(() => latestClose.current()), []);

  useLayoutEffect(() => {
    const menu = element.current;
    if (narrow || !menu) return;
    const root = document.documentElement;
    const left = Math.max(EDGE, Math.min(x, root.clientWidth - menu.offsetWidth - EDGE));
    const top = Math.max(EDGE, Math.min(y, root.clientHeight - menu.offsetHeight - EDGE));
    setPlace((was) => (was.left === left && was.top === top ? was : { left, top }));
  }, [x, y, narrow, items]);

  if (narrow) {
    return (
      <>
        <div className="sheet-scrim" onClick={onClose} />
        <div className="menu sheet" role="menu" ref={element}>
          <div className="sheet-grip" />
          <MenuList items={items} onClose={onClose} />
        </div>
      </>
    );
  }
  return (
    <div
      className="menu context-menu"
      role="menu"
      ref={element}
      style={{ position: "fixed", left: place.left, top: place.top }}
    >
      <MenuList items={items} onClose={onClose} />
    </div>
  );
}
