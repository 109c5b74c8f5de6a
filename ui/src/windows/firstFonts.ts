// The page's own fonts, loaded before the main window's first render.
//
// Until a web font has loaded, the engine lays text out with the next families of the stack
// (`--font`) and, for the system ones among them, asks fontconfig for every size and weight
// anew: with the usual fonts installed that first layout took 200–300 ms of a start, and the
// frame after the fonts came laid everything out again. Loaded first (from memory, some 40 ms),
// the first layout finds its font at once.

// The weights the pages' styles use (bold text takes 600, the nearest).
const WEIGHTS = ["400", "500", "600"];

// Settles once the first family of the page's font stack, as the root's attributes and the theme
// now choose it, is loaded in every weight, or has failed to (text then falls back, as before). A
// system family loads nothing. The sample picks the faces a page in this direction shows first.
export function loadFirstFonts(): Promise<void> {
  const root = document.documentElement;
  const family = getComputedStyle(root).getPropertyValue("--font").split(",")[0]?.trim();
  if (!family) return Promise.resolve();
  const sample = root.dir === "rtl" ? "\u0627a" : "a";
  // A theme's stack the engine cannot read fails to load (whether it throws or rejects): the page
  // renders all the same.
  return Promise.allSettled(WEIGHTS.map(async (w) => document.fonts.load(`${w} 16px ${family}`, sample))).then(
    () => undefined,
  );
}
