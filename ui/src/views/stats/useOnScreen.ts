import { useEffect, useState, type RefObject } from "react";

// Whether a block takes a place on the screen: not while the look hides it (display: none), which
// the classic look does to every block of figures beside the table. It starts as true, so a block
// is built whole before the first answer comes.
export function useOnScreen(block: RefObject<Element | null>): boolean {
  const [onScreen, setOnScreen] = useState(true);
  useEffect(() => {
    const target = block.current;
    if (!target || typeof IntersectionObserver !== "function") return;
    const observer = new IntersectionObserver((entries) => setOnScreen(entries[entries.length - 1].isIntersecting));
    observer.observe(target);
    return () => observer.disconnect();
  }, [block]);
  return onScreen;
}
