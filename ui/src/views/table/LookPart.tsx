import { createElement, memo, useCallback, useRef, useState, type HTMLAttributes, type ReactNode } from "react";

// A part of a row that a look may hide (display: none): the built-in looks hide the name cell's
// sizes and bar, the size column's total and the speed column, which a progress event changes on
// every running row. While the part has no box (hidden, or its row is scrolled out of the table's
// view), what is inside it is not drawn again, so a progress event costs the parts that can be
// seen; once it has one again (another look, another layout, the row scrolled into view), it is
// drawn at once with the row's latest figures. The part's own element always follows its props.

interface Shown {
  current: boolean;
  redraw: () => void;
}

// One observer for every part of the page; each part starts as shown, so it is drawn whole before
// the first answer comes.
let observer: IntersectionObserver | undefined;
const parts = new WeakMap<Element, Shown>();

function watch(element: Element, shown: Shown): () => void {
  if (typeof IntersectionObserver !== "function") return () => undefined;
  observer ??= new IntersectionObserver((entries) => {
    for (const entry of entries) {
      const part = parts.get(entry.target);
      if (!part || part.current === entry.isIntersecting) continue;
      part.current = entry.isIntersecting;
      if (part.current) part.redraw();
    }
  });
  parts.set(element, shown);
  observer.observe(element);
  return () => {
    observer?.unobserve(element);
    parts.delete(element);
  };
}

const Inside = memo(
  function Inside({ children }: { shown: Shown; children: ReactNode }) {
    return children;
  },
  (_, next) => !next.shown.current,
);

export function LookPart({
  as = "span",
  children,
  ...attributes
}: { as?: "span" | "div" | "td"; children: ReactNode } & HTMLAttributes<HTMLElement>) {
  const [, redraw] = useState(0);
  const shown = useRef<Shown>(undefined);
  shown.current ??= { current: true, redraw: () => redraw((n) => n + 1) };
  const ref = useCallback((element: HTMLElement | null) => (element ? watch(element, shown.current!) : undefined), []);
  return createElement(as, { ...attributes, ref }, <Inside shown={shown.current}>{children}</Inside>);
}
