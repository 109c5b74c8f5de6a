import type { Locator } from "playwright-core";

// Contrast as WCAG 2 measures it, from the computed styles of a page's elements. What lies under an
// element is found by compositing the backgrounds of its ancestors from the root down: a background
// colour, then every colour of a gradient image, each as a possible backdrop (a gradient shows all
// of its colours somewhere). A contrast is the lowest against any of them.

export interface Contrast {
  // The element's text colour against what lies under it.
  text: number;
  // The element's own background (what it adds to its backdrop) against its parent's backdrop.
  shape: number;
}

export function contrastOf(element: Locator): Promise<Contrast> {
  return element.evaluate((target) => {
    type Rgba = [number, number, number, number];
    const parse = (text: string): Rgba[] =>
      [...text.matchAll(/rgba?\(([^)]+)\)/g)].map((m) => {
        const [r, g, b, a = "1"] = m[1].split(/[\s,/]+/).filter(Boolean);
        return [Number(r), Number(g), Number(b), Number(a)];
      });
    const over = (top: Rgba, under: Rgba): Rgba => {
      const a = top[3];
      return [0, 1, 2].map((i) => top[i] * a + under[i] * (1 - a)).concat(1) as Rgba;
    };
    const key = (c: Rgba) => c.map((v) => Math.round(v)).join();
    const unique = (list: Rgba[]) => [...new Map(list.map((c) => [key(c), c])).values()];
    // What an element's own background makes of one backdrop: one colour, or one per colour of its
    // gradient.
    const paintOne = (element: Element, under: Rgba): Rgba[] => {
      const style = getComputedStyle(element);
      const [colour] = parse(style.backgroundColor);
      const gradient = style.backgroundImage === "none" ? [] : parse(style.backgroundImage);
      const filled = colour && colour[3] > 0 ? over(colour, under) : under;
      return gradient.length ? gradient.map((g) => over(g, filled)) : [filled];
    };
    const chain: Element[] = [];
    for (let node: Element | null = target; node; node = node.parentElement) chain.unshift(node);
    let backdrop: Rgba[] = [[255, 255, 255, 1]];
    for (const element of chain.slice(0, -1)) backdrop = unique(backdrop.flatMap((u) => paintOne(element, u)));
    const pairs = backdrop.flatMap((under) => paintOne(target, under).map((painted) => [painted, under] as const));

    const luminance = (c: Rgba) => {
      const [r, g, b] = c.slice(0, 3).map((v) => {
        const s = v / 255;
        return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const ratio = (a: Rgba, b: Rgba) => {
      const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
      return (hi + 0.05) / (lo + 0.05);
    };
    const [textColour] = parse(getComputedStyle(target).color);
    const text = Math.min(...pairs.map(([painted]) => ratio(over(textColour, painted), painted)));
    const shape = Math.min(...pairs.map(([painted, under]) => ratio(painted, under)));
    return { text, shape };
  });
}
