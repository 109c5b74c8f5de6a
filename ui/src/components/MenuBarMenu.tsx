import { useRef, useState } from "react";
import { MenuList } from "./MenuList";
import type { MenuItem } from "./menuItem";
import { useDismiss } from "./useDismiss";

// One menu of the title bar's menu bar: a button that opens and closes its menu. The button belongs
// to the menu's element, so a second click on it closes the menu instead of reopening it.
export function MenuBarMenu({ label, items }: { label: string; items: readonly MenuItem[] }) {
  const [open, setOpen] = useState(false);
  const element = useRef<HTMLDivElement>(null);
  useDismiss(open, element, () => setOpen(false));
  return (
    <div className="menubar-menu" ref={element}>
      <button type="button" aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen((was) => !was)}>
        {label}
      </button>
      {open && (
        <div className="menu" role="menu">
          <MenuList items={items} onClose={() => setOpen(false)} />
        </div>
      )}
    </div>
  );
}
