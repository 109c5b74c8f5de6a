// A page loaded ahead of need loads, while it waits, the faces its window will draw in. A page loads
// a face only once it draws text in it; a window whose first look waited for its faces would show
// a frame later, after one more frame drawn with them.

const WEIGHTS = [400, 500, 600];
// The families of the page's font stacks, each with a text from the subsets the pages use.
const FAMILIES: readonly (readonly [string, string])[] = [
  ["Montserrat", "A"],
  ["Vazirmatn", "Aا"],
];

function ignore(): void {}

export function loadFaces(fonts: FontFaceSet = document.fonts): void {
  for (const [family, text] of FAMILIES) {
    for (const weight of WEIGHTS) fonts.load(`${weight} 16px "${family}"`, text).catch(ignore);
  }
}
