import { useEffect, useRef, useState, type RefObject } from "react";
import { useLatest } from "../useLatest";

// A fixed-length history of a value, sampled once a second from the moment the block is built.
// The history is kept all the time, but the block (`shown`) is drawn again for a new sample only
// while it is on screen: the classic look hides every block that shows a history, and a hidden
// block drawn once a second would cost a window with nothing happening a frame each second. A
// block that comes into view (a theme reveals it) is drawn at once with the history so far.
export function useSamples(length: number, current: number, shown: RefObject<Element | null>): number[] {
  const history = useRef<number[]>(undefined);
  history.current ??= new Array<number>(length).fill(0);
  const [, redraw] = useState(0);
  const latest = useLatest(current);
  useEffect(() => {
    const block = shown.current;
    let onScreen = true;
    const observer =
      block && typeof IntersectionObserver === "function"
        ? new IntersectionObserver((entries) => {
            onScreen = entries[entries.length - 1].isIntersecting;
            if (onScreen) redraw((n) => n + 1);
          })
        : undefined;
    if (block) observer?.observe(block);
    const timer = setInterval(() => {
      history.current = [...history.current!.slice(1), latest.current];
      if (onScreen) redraw((n) => n + 1);
    }, 1000);
    return () => {
      clearInterval(timer);
      observer?.disconnect();
    };
  }, [latest, shown]);
  return history.current;
}
