export interface Modifiers {
  ctrl: boolean;
  shift: boolean;
}

// The selection after a click on a row of `order` (the table's rows in their shown order). Ctrl
// toggles, Shift adds the range from the topmost selected row to the clicked one, and both together
// add that range to what was selected; a plain click selects the row alone.
export function clickSelection(
  current: ReadonlySet<number>,
  order: readonly number[],
  id: number,
  mods: Modifiers,
): Set<number> {
  const next = new Set<number>(mods.ctrl ? current : []);
  const anchor = mods.shift && current.size > 0 ? order.findIndex((rowId) => current.has(rowId)) : -1;
  const clicked = order.indexOf(id);
  if (anchor >= 0 && clicked >= 0) {
    const [from, to] = anchor <= clicked ? [anchor, clicked] : [clicked, anchor];
    for (let i = from; i <= to; i += 1) next.add(order[i]);
  } else if (mods.ctrl && current.has(id)) {
    next.delete(id);
  } else {
    // Shift with every selected row hidden by the search has no anchor: the row alone (plus what
    // Ctrl keeps).
    next.add(id);
  }
  return next;
}
