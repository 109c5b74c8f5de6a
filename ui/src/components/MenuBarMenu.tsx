import { useRef, useState } from "react";
import { MenuLayer } from "./menuLayer";
import { MenuList } from "./MenuList";
import type { MenuItem } from "./menuItem";
import { useDismiss } from "./useDismiss";

// One menu of the title bar's menu bar: a button that opens and closes its menu. Whether it is open
// is the menu bar's to say, so that opening one menu closes the one open before. The button and
// the layer the sub-menus are drawn in belong to the menu's element, so a second click on the
// button closes the menu instead of reopening it, and a press on a sub-menu does not close it.
export function MenuBarMenu({
  label,
  items,
  open,
  onOpenChange,
}: {
  label: string;
  items: readonly MenuItem[];
  open: boolean;
  onOpenChange: (open: boolean) => void;
}) {
  const element = useRef<HTMLDivElement>(null);
  const [layer, setLayer] = useState<HTMLDivElement | null>(null);
  useDismiss(open, element, () => onOpenChange(false));
  return (
    <div className="menubar-menu" ref={element}>
      <button type="button" aria-haspopup="menu" aria-expanded={open} onClick={() => onOpenChange(!open)}>
        {label}
      </button>
      {open && (
        <div className="menu" role="menu">
          <MenuLayer.Provider value={layer}>
            <MenuList items={items} onClose={() => onOpenChange(false)} />
          </MenuLayer.Provider>
        </div>
      )}
      <div className="menu-layer" ref={setLayer} />
    </div>
  );
}
