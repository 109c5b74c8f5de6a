// Helpers of the table's row virtualization that read the page's layout.

// The nearest ancestor that scrolls vertically, or nothing.
export function scrollParent(element: Element | null): HTMLElement | null {
  for (let node = element?.parentElement ?? null; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if (overflow === "auto" || overflow === "scroll") return node;
  }
  return null;
}

// The vertical space the table sets between its rows (border-spacing) while it is laid out as a
// table; the narrow layout's cards are blocks, which keep their distance with margins instead.
export function rowSpacing(table: HTMLTableElement | null): number {
  if (!table) return 0;
  const style = getComputedStyle(table);
  if (style.display !== "table") return 0;
  const [horizontal, vertical = horizontal] = style.borderSpacing.split(" ");
  return parseFloat(vertical) || 0;
}

// The room one drawn row takes in the scrolled list: its height, its margins and the spacing.
export function rowPitch(row: Element, spacing: number): number {
  const style = getComputedStyle(row);
  const margins = (parseFloat(style.marginTop) || 0) + (parseFloat(style.marginBottom) || 0);
  return row.getBoundingClientRect().height + margins + spacing;
}

// The controls of a row that Tab stops at, in document order: enabled, not taken out of the order,
// and laid out (a column the theme hides has none).
export function tabStops(row: Element): HTMLElement[] {
  return Array.from(row.querySelectorAll<HTMLElement>("button, a[href], input, select, textarea, [tabindex]")).filter(
    (control) => control.tabIndex >= 0 && !control.matches(":disabled") && control.getClientRects().length > 0,
  );
}
