import { useEffect, useRef, useState } from "react";
import { useLatest } from "../useLatest";

// A fixed-length history of a value, sampled once a second from the moment the block is built.
// The history is kept all the time, but the block is drawn again for a new sample only while it is
// on screen (`shown`): the classic look hides every block that shows a history, and a hidden block
// drawn once a second would cost a window with nothing happening a frame each second. A block that
// comes into view (a theme reveals it) is drawn at once with the history so far.
export function useSamples(length: number, current: number, shown: boolean): number[] {
  const history = useRef<number[]>(undefined);
  history.current ??= new Array<number>(length).fill(0);
  const [, redraw] = useState(0);
  const latest = useLatest(current);
  const onScreen = useLatest(shown);
  useEffect(() => {
    const timer = setInterval(() => {
      history.current = [...history.current!.slice(1), latest.current];
      if (onScreen.current) redraw((n) => n + 1);
    }, 1000);
    return () => clearInterval(timer);
  }, [latest, onScreen]);
  return history.current;
}
