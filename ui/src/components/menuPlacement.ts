// Where a sub-menu opens. It stands beside its menu, not inside it: level with the item that opened
// it, on the side the text runs towards (the right in left-to-right text, the left in right-to-left
// text), or on the other side when only that one has room. It is moved up as far as its height
// needs and keeps MENU_EDGE px inside the page; one taller than the page is as tall as the page
// allows and scrolls.

export const MENU_EDGE = 8;
// How far a sub-menu reaches over its menu's edge, and how far above its item it starts, so that
// its first item stands level with the item that opened it (a menu's top padding and border).
const OVERLAP = 6;
const LIFT = 9;

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface Size {
  width: number;
  height: number;
}

export interface SubMenuSpot {
  left: number;
  top: number;
  // Set when the sub-menu is taller than the page allows.
  maxHeight?: number;
}

const within = (value: number, low: number, high: number) => Math.max(low, Math.min(value, high));

// `item`: the box of the item that holds the sub-menu (as wide as its menu); `size`: the sub-menu's
// natural size; `page`: the page's size.
export function placeSubMenu(item: Box, size: Size, page: Size, rtl: boolean): SubMenuSpot {
  const after = item.right - OVERLAP;
  const before = item.left + OVERLAP - size.width;
  // The width each side offers.
  const roomAfter = page.width - MENU_EDGE - after;
  const roomBefore = item.left + OVERLAP - MENU_EDGE;
  const fitsAfter = roomAfter >= size.width;
  const fitsBefore = roomBefore >= size.width;
  let left: number;
  if (rtl) left = fitsBefore || !fitsAfter ? before : after;
  else left = fitsAfter || !fitsBefore ? after : before;
  // Neither side has room (a page narrower than both menus): the side with more room, kept inside.
  if (!fitsAfter && !fitsBefore) left = roomAfter >= roomBefore ? after : before;
  left = within(left, MENU_EDGE, Math.max(MENU_EDGE, page.width - MENU_EDGE - size.width));

  const room = page.height - 2 * MENU_EDGE;
  const height = Math.min(size.height, room);
  const top = within(item.top - LIFT, MENU_EDGE, page.height - MENU_EDGE - height);
  return size.height > room ? { left, top, maxHeight: room } : { left, top };
}
