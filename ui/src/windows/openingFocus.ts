import { nextFrame } from "./pageDrawn";

// A dialog window opens with its first field focused. Fields fade their focus look in (a
// transition), which suits a focus the user moves, but on opening it only keeps the user waiting
// for a window that is otherwise drawn. So transitions are held off from the window's first render
// until it has drawn itself holding the focus. A window that never gets the focus keeps them off.
export function holdOpeningTransitions(): void {
  document.documentElement.classList.add("opening");
}

// Called once the window was shown and asked for the focus.
export function releaseOpeningTransitionsOnFocus(): void {
  const release = () => {
    window.removeEventListener("focus", release);
    // Style is worked out for a frame after its animation callbacks: the focus look must be in
    // place in one frame before transitions come back, or that frame would start the fade.
    void nextFrame()
      .then(nextFrame)
      .then(() => document.documentElement.classList.remove("opening"));
  };
  if (document.hasFocus()) release();
  else window.addEventListener("focus", release);
}
