import type { WindowSize } from "../backend/types";

// The theme a page uses when `ui_theme` is empty or missing.
export const defaultThemeId = "carbon";

// Animation-time multipliers, written to the root's `--m`.
export const animSpeedFactors: Readonly<Record<string, number>> = { slow: 2.2, normal: 1, fast: 0.4 };

// The `font` values that name a font; every other value ("auto" among them) means: by language.
export const fontChoices: readonly string[] = ["montserrat", "vazirmatn", "system"];

// The main window's own size, the same figures the shell creates it with.
export const defaultMainWindowSize: WindowSize = { width: 1163, height: 641, min_width: 860, min_height: 540 };

// The page path of one of the eight application icons; anything but 1 to 8 shows icon 1.
export function appIconUrl(appIcon?: number | null): string {
  const n = typeof appIcon === "number" && Number.isInteger(appIcon) && appIcon >= 1 && appIcon <= 8 ? appIcon : 1;
  return `/brand/${n}.png`;
}
