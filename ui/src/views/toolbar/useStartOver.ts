import { useLayoutEffect, type RefObject } from "react";

// Calls `startOver` whenever the element's width or the page's look changes: the root's
// attributes carry the language, skin and theme, and the head holds the theme's sheet. A row that
// fits itself to its width measures again from its fullest form after each such change. The
// observers are made once per element; `startOver` must not change between draws (a state
// setter, or a callback made with useCallback).
export function useStartOver(element: RefObject<HTMLElement | null>, startOver: () => void): void {
  useLayoutEffect(() => {
    const node = element.current;
    if (!node) return;
    let width = node.clientWidth;
    const resized = new ResizeObserver(() => {
      if (node.clientWidth === width) return;
      width = node.clientWidth;
      startOver();
    });
    resized.observe(node);
    const restyled = new MutationObserver(startOver);
    restyled.observe(document.documentElement, {
      attributes: true,
      attributeFilter: ["lang", "dir", "data-theme", "data-skin", "data-font", "data-ui"],
    });
    restyled.observe(document.head, { childList: true, subtree: true, characterData: true });
    return () => {
      resized.disconnect();
      restyled.disconnect();
    };
  }, [element, startOver]);
}
