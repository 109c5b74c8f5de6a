import { IconCheck, IconChevronRight } from "@tabler/icons-react";
import { useState } from "react";
import type { MenuItem } from "./menuItem";

// The items of one menu in order. A click on an item first closes the whole menu, then runs the
// item's action; a sub-menu opens while the pointer is over it, and a click on it toggles it.
export function MenuList({ items, onClose }: { items: readonly MenuItem[]; onClose: () => void }) {
  return (
    <>
      {items.map((item, index) => {
        if (item.sep) return <hr key={index} />;
        if (item.children) return <SubMenu key={index} item={item} onClose={onClose} />;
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
            {item.icon}
            <span className="grow">{item.label}</span>
            {item.kbd && <kbd dir="ltr">{item.kbd}</kbd>}
            {checkable && <span className="mark">{item.checked && <IconCheck size={15} aria-hidden="true" />}</span>}
          </button>
        );
      })}
    </>
  );
}

function SubMenu({ item, onClose }: { item: Extract<MenuItem, { label: string }>; onClose: () => void }) {
  const [open, setOpen] = useState(false);
  return (
    <div className="submenu" onPointerEnter={() => setOpen(true)} onPointerLeave={() => setOpen(false)}>
      <button
        type="button"
        role="menuitem"
        aria-haspopup="menu"
        aria-expanded={open && !item.disabled}
        disabled={item.disabled}
        onClick={() => setOpen((was) => !was)}
      >
        {item.icon}
        <span className="grow">{item.label}</span>
        <IconChevronRight size={14} className="flip-rtl" aria-hidden="true" />
      </button>
      {open && !item.disabled && (
        <div className="menu" role="menu">
          <MenuList items={item.children ?? []} onClose={onClose} />
        </div>
      )}
    </div>
  );
}
