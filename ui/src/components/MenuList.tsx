import { IconCheck, IconChevronLeft, IconChevronRight } from "@tabler/icons-react";
import { useContext, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { createPortal } from "react-dom";
import { isRtl } from "../i18n";
import { MenuLayer } from "./menuLayer";
import type { MenuItem } from "./menuItem";
import { placeSubMenu, type SubMenuSpot } from "./menuPlacement";

// Stands in for the icon of an item that has none in a menu where others have one, so that all its
// labels start in line.
const ICON_GAP = <span className="icon-gap" aria-hidden="true" />;

// The items of one menu in order. A click on an item first closes the whole menu, then runs the
// item's action; a sub-menu opens while the pointer is over it, and a click on it toggles it.
export function MenuList({ items, onClose }: { items: readonly MenuItem[]; onClose: () => void }) {
  const gap = items.some((item) => !item.sep && item.icon) ? ICON_GAP : null;
  return (
    <>
      {items.map((item, index) => {
        if (item.sep) return <hr key={index} />;
        if (item.children) return <SubMenu key={index} item={item} onClose={onClose} gap={gap} />;
        const checkable = item.checked !== undefined;
        return (
          <button
            key={index}
            type="button"
            role={checkable ? "menuitemcheckbox" : "menuitem"}
            aria-checked={checkable ? item.checked : undefined}
            className={checkable ? "checkable" : undefined}
            disabled={item.disabled}
            onClick={() => {
              onClose();
              item.action?.();
            }}
          >
            {item.icon ?? gap}
            <span className="grow">{item.label}</span>
            {item.kbd && <kbd dir="ltr">{item.kbd}</kbd>}
            {checkable && <span className="mark">{item.checked && <IconCheck size={15} aria-hidden="true" />}</span>}
          </button>
        );
      })}
    </>
  );
}

type Side = "left" | "right";

// Two drawings rather than one mirrored by a transform: WebKit has been seen to keep painting a
// mirrored arrow after its transform was taken away, while a new element is always painted.
const LEFT_ARROW = <IconChevronLeft size={14} aria-hidden="true" />;
const RIGHT_ARROW = <IconChevronRight size={14} aria-hidden="true" />;

// The sub-menu is drawn in its menu's layer, beside the menu; React counts it inside its item all
// the same, so the pointer that moves from the item onto it keeps it open. Its arrow points to the
// side it opens to: the way the text runs until it has opened, then the side it took (the other one
// near the page's edge), kept for its next opening.
function SubMenu({ item, onClose, gap }: { item: Extract<MenuItem, { label: string }>; onClose: () => void; gap: ReactNode }) {
  const [open, setOpen] = useState(false);
  const [side, setSide] = useState<Side>();
  const block = useRef<HTMLDivElement>(null);
  const layer = useContext(MenuLayer);
  const shown = open && !item.disabled;
  const children = item.children ?? [];
  const panel = <SubMenuPanel anchor={block} items={children} onClose={onClose} placed={layer !== null} onSide={setSide} />;
  return (
    <div
      ref={block}
      className={shown ? "submenu open" : "submenu"}
      onPointerEnter={() => setOpen(true)}
      onPointerLeave={() => setOpen(false)}
    >
      <button
        type="button"
        role="menuitem"
        aria-haspopup="menu"
        aria-expanded={shown}
        disabled={item.disabled}
        onClick={() => setOpen((was) => !was)}
      >
        {item.icon ?? gap}
        <span className="grow">{item.label}</span>
        {(side ?? (isRtl() ? "left" : "right")) === "left" ? LEFT_ARROW : RIGHT_ARROW}
      </button>
      {shown && (layer ? createPortal(panel, layer) : panel)}
    </div>
  );
}

function SubMenuPanel({
  anchor,
  items,
  onClose,
  placed,
  onSide,
}: {
  anchor: RefObject<HTMLDivElement | null>;
  items: readonly MenuItem[];
  onClose: () => void;
  // Whether it is placed beside its menu (drawn in a layer) rather than laid out in its item.
  placed: boolean;
  // Told the side of its item it was placed on.
  onSide: (side: Side) => void;
}) {
  const panel = useRef<HTMLDivElement>(null);
  // Where left 0, top 0 puts the panel: the page's corner, unless a theme's filter or transform on
  // an ancestor makes that ancestor the frame of fixed boxes.
  const origin = useRef<{ left: number; top: number }>(undefined);
  const spot = useRef<SubMenuSpot>(undefined);

  // Placed before it is painted, and again when its items change (menus are built anew on every
  // change of the window's state, so only a real move is written).
  useLayoutEffect(() => {
    const element = panel.current;
    const item = anchor.current;
    if (!placed || !element || !item) return;
    if (!origin.current) {
      // Measured without the opening animation's transform, which then starts from here.
      element.style.animationName = "none";
      element.style.left = "0px";
      element.style.top = "0px";
      const corner = element.getBoundingClientRect();
      origin.current = { left: corner.left, top: corner.top };
      element.style.animationName = "";
    }
    element.style.maxHeight = "";
    const root = document.documentElement;
    const size = getComputedStyle(element);
    const itemBox = item.getBoundingClientRect();
    const width = parseFloat(size.width);
    const next = placeSubMenu(
      itemBox,
      { width, height: parseFloat(size.height) },
      { width: root.clientWidth, height: root.clientHeight },
      getComputedStyle(item).direction === "rtl",
    );
    onSide(next.left + width / 2 < itemBox.left + itemBox.width / 2 ? "left" : "right");
    const was = spot.current;
    if (was && was.left === next.left && was.top === next.top && was.maxHeight === next.maxHeight) {
      if (next.maxHeight !== undefined) element.style.maxHeight = `${next.maxHeight}px`;
      return;
    }
    spot.current = next;
    element.style.left = `${next.left - origin.current.left}px`;
    element.style.top = `${next.top - origin.current.top}px`;
    if (next.maxHeight !== undefined) element.style.maxHeight = `${next.maxHeight}px`;
  }, [anchor, placed, items, onSide]);

  return (
    <div className={placed ? "menu placed" : "menu"} role="menu" ref={panel}>
      <MenuList items={items} onClose={onClose} />
    </div>
  );
}
