import { useCallback, useLayoutEffect, useState, type RefObject } from "react";

import { useStartOver } from "./useStartOver";

// How much of the toolbar fits: every tool with its label, then icons alone, then icons with the
// last `hidden` tools moved into the overflow menu.
export interface ToolbarFit {
  labels: boolean;
  hidden: number;
}

const FULL: ToolbarFit = { labels: true, hidden: 0 };

// Fits the toolbar to its width. Whenever the width or the look changes (language, skin, theme
// sheet) the toolbar starts over from full labels, and each layout pass that finds it overflowing
// gives up one more step before the page is painted, so a window that grows gets its labels back
// and one that shrinks loses them, then tools, from the end.
export function useToolbarFit(bar: RefObject<HTMLElement | null>, tools: number): ToolbarFit {
  const [fit, setFit] = useState(FULL);

  // Always a new value, so the toolbar draws again and is measured again even when it was at
  // full labels already (a window that shrinks from a width where everything fitted).
  const startOver = useCallback(() => setFit({ ...FULL }), []);
  useStartOver(bar, startOver);

  // Measured only after a step or a new start, not at every draw of the window: reading the
  // toolbar's width makes the browser lay out the page at once, which a progress event must not pay.
  useLayoutEffect(() => {
    const element = bar.current;
    if (!element || element.scrollWidth <= element.clientWidth) return;
    setFit((was) => {
      if (was.labels) return { labels: false, hidden: 0 };
      return was.hidden < tools ? { labels: false, hidden: was.hidden + 1 } : was;
    });
  }, [bar, fit, tools]);

  return fit;
}
