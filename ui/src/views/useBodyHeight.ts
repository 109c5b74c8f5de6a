import { useLayoutEffect, type RefObject } from "react";

// Gives the blocks of the window's body (rail, sidebar, main column, insight panel) the body's
// height in pixels, as `--body-h` on the body, instead of letting the grid stretch them to it.
//
// WebKit lays a stretched grid item (or one of a percentage height) out again from scratch whenever
// anything inside the grid changes, and paints again all of a block it laid out from scratch: every
// progress event's figures in one column of the table repainted the whole window below the title
// bar, and where no GPU draws every one of those pixels is the processor's work (gradients of the
// theme's background included). With a height of their own the blocks keep a change where it is.
export function useBodyHeight(body: RefObject<HTMLElement | null>) {
  useLayoutEffect(() => {
    const element = body.current;
    if (!element || typeof ResizeObserver !== "function") return;
    const observer = new ResizeObserver((entries) => {
      const { height } = entries[entries.length - 1].contentRect;
      element.style.setProperty("--body-h", `${height}px`);
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, [body]);
}
