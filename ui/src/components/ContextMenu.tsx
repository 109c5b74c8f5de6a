import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { pushBackHandler } from "./frame/backStack";
import { MenuLayer } from "./menuLayer";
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
  // The element the menu is drawn in, which stays in the page while menus come and go (see
  // .menu-host in menus.css); none draws it where it is rendered.
  host?: HTMLElement | null;
}

const EDGE = 8;

// A menu at a page position, kept 8 px inside the page once its size is known; on narrow pages a
// bottom sheet over a scrim. While open it is on the back stack, so a Back action closes it. Its
// sub-menus are drawn beside it in a layer of their own, which belongs to the menu as far as the
// dismiss rule is concerned.
export function ContextMenu({ x, y, items, onClose, host }: ContextMenuProps) {
  const narrow = useNarrow();
  const owner = useRef<HTMLDivElement>(null);
  const element = useRef<HTMLDivElement>(null);
  const [layer, setLayer] = useState<HTMLDivElement | null>(null);
  const [place, setPlace] = useState({ left: x, top: y });
  const latestClose = useRef(onClose);
  latestClose.current = onClose;

  useDismiss(true, owner, onClose);
  useEffect(() => pushBackHandler(() => latestClose.current()), []);

  useLayoutEffect(() => {
    const menu = element.current;
    if (narrow || !menu) return;
    const root = document.documentElement;
    // The laid-out size to the fraction of a pixel (offset sizes are rounded), without the opening
    // animation's transform.
    const size = getComputedStyle(menu);
    const left = Math.max(EDGE, Math.min(x, root.clientWidth - parseFloat(size.width) - EDGE));
    const top = Math.max(EDGE, Math.min(y, root.clientHeight - parseFloat(size.height) - EDGE));
    setPlace((was) => (was.left === left && was.top === top ? was : { left, top }));
  }, [x, y, narrow, items]);

  let menu;
  if (narrow) {
    menu = (
      <div className="menu-owner" ref={owner}>
        <div className="sheet-scrim" onClick={onClose} />
        <div className="menu sheet" role="menu" ref={element}>
          <div className="sheet-grip" />
          <MenuList items={items} onClose={onClose} />
        </div>
      </div>
    );
  } else {
    menu = (
      <div className="menu-owner" ref={owner}>
        <div className="menu context-menu" role="menu" ref={element} style={{ left: place.left, top: place.top }}>
          <MenuLayer.Provider value={layer}>
            <MenuList items={items} onClose={onClose} />
          </MenuLayer.Provider>
        </div>
        <div className="menu-layer" ref={setLayer} />
      </div>
    );
  }
  return host ? createPortal(menu, host) : menu;
}
