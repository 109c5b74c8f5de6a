import { animSpeedFactors } from "../../settings/constants";

// The four colours a theme card is painted with: the theme's swatch, filled up with greys.
export function previewColours(swatch: readonly string[]): string[] {
  return [...swatch, "#222", "#333", "#888", "#aaa"].slice(0, 4);
}

// How a dialog opens with these values (the working copy's, not the applied ones): keyframes,
// duration (0.28 s times the speed's factor, three decimals) and timing.
export function previewAnimation(speed: string, style: string): string {
  const factor = Object.hasOwn(animSpeedFactors, speed) ? animSpeedFactors[speed] : 1;
  const duration = `${(0.28 * factor).toFixed(3)}s`;
  if (style === "slide") return `dlg-slide ${duration} var(--ease-out)`;
  if (style === "fade") return `fade ${duration} var(--ease-out)`;
  return `dlg-scale ${duration} var(--ease-spring)`;
}
