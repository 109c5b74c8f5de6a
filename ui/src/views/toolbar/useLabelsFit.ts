import { useCallback, useLayoutEffect, useState, type RefObject } from "react";

import { useStartOver } from "./useStartOver";

// Whether a row of controls fits with its labels. A window narrower than its look was made for (a
// screen smaller than the look's smallest window) would push the row's last controls out of
// sight; without their labels they stay in reach, each still named by its tooltip. The row starts
// over with labels whenever its width, its look or `content` (what it shows of its own) changes,
// and gives them up in the layout pass that finds it overflowing, before the page is painted.
export function useLabelsFit(row: RefObject<HTMLElement | null>, content: string): boolean {
  const [fit, setFit] = useState({ labels: true });

  // Always a new value, so the row is measured again even when it had its labels already.
  const startOver = useCallback(() => setFit({ labels: true }), []);
  useStartOver(row, startOver);

  useLayoutEffect(() => setFit({ labels: true }), [content]);

  // Measured only after a new start: reading the row's width lays the page out at once, which the
  // footer's every progress event must not pay.
  useLayoutEffect(() => {
    const element = row.current;
    if (!element || !fit.labels || element.scrollWidth <= element.clientWidth) return;
    setFit({ labels: false });
  }, [row, fit]);

  return fit.labels;
}
