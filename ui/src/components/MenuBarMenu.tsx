import { useRef, useState } from "react";
import { MenuLayer } from "./menuLayer";
import { MenuList } from "./MenuList";
import type { MenuItem } from "./menuItem";
import { useDismiss } from "./useDismiss";

// One menu of the title bar's menu bar: a button that opens and closes its menu. The button and the
// layer the sub-menus are drawn in belong to the menu's element, so a second click on the button
// closes the menu instead of reopening it, and a press on a sub-menu does not close it.
export function MenuBarMenu({ label, items }: { label: string; items: readonly MenuItem[] }) {
  const [open, setOpen] = useState(false);
  const element = useRef<HTMLDivElement>(null);
  const [layer, setLayer] = useState<HTMLDivElement | null>(null);
  useDismiss(open, element, () => setOpen(false));
  return (
    <div className="menubar-menu" ref={element}>
      <button type="button" aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen((was) => !was)}>
        {label}
      </button>
      {open && (
        <div className="menu" role="menu">
          <MenuLayer.Provider value={layer}>
            <MenuList items={items} onClose={() => setOpen(false)} />
          </MenuLayer.Provider>
        </div>
      )}
      <div className="menu-layer" ref={setLayer} />
    </div>
  );
}
