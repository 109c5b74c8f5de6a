import { createContext } from "react";

// The element a menu's sub-menus are drawn in: beside the menu, outside it, so that a menu which
// clips or scrolls its items never clips a sub-menu. Null draws sub-menus inside their item (the
// bottom sheet of narrow pages, which lays them out in its own flow).
export const MenuLayer = createContext<HTMLElement | null>(null);
