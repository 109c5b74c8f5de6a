import { memo, useState } from "react";
import { IconMenu2 } from "@tabler/icons-react";
import { backend } from "../../backend";
import { MenuBarMenu } from "../../components/MenuBarMenu";
import type { MenuItem } from "../../components/menuItem";
import { translate } from "../../i18n";
import { dragRegion } from "../../components/frame/dragRegion";
import { WindowControls } from "./WindowControls";

export interface TitleBarProps {
  menus: { label: string; items: MenuItem[] }[];
  icon: string;
  onDrawer: () => void;
}

// The frameless window's own title bar; as a whole it moves the window.
export const TitleBar = memo(function TitleBar({ menus, icon, onDrawer }: TitleBarProps) {
  // The one menu that is open, by its place in the bar.
  const [openMenu, setOpenMenu] = useState<number | null>(null);
  return (
    <header className="titlebar" {...dragRegion}>
      <button
        type="button"
        className="drawer-btn"
        aria-label={translate("open_categories")}
        title={translate("open_categories")}
        onClick={onDrawer}
      >
        <IconMenu2 size={22} aria-hidden="true" />
      </button>
      <div className="brand" {...dragRegion}>
        <img src={icon} alt="" width={22} height={22} />
        <span {...dragRegion}>{translate("app_name")}</span>
      </div>
      <nav className="menubar">
        {menus.map((menu, index) => (
          <MenuBarMenu
            key={menu.label}
            label={menu.label}
            items={menu.items}
            open={openMenu === index}
            onOpenChange={(open) => setOpenMenu((was) => (open ? index : was === index ? null : was))}
          />
        ))}
      </nav>
      <div className="drag" {...dragRegion} />
      {backend.inShell && <WindowControls />}
    </header>
  );
});
