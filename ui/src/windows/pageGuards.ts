// The web view's own context menu belongs to a browser, not to this program: it stays only where
// text is edited.
export function suppressContextMenu(): void {
  document.addEventListener("contextmenu", (event) => {
    const target = event.target;
    if (target instanceof Element && target.closest("input, textarea")) return;
    event.preventDefault();
  });
}

// Event types the pages never handle and whose mere listening costs frames. React listens at its
// root for every event type it knows, and the browser makes and dispatches an animation's or a
// transition's events only while the document has a listener for their type. The running rows' bars
// start, run and end transitions for every bar at each progress event, and their flows and breathing
// icons loop without end: with a listener for `animationiteration` the browser wakes the main thread
// at every loop of every one of them (a few frames a second in a window where nothing else happens),
// and every transition's events pass through React's root handler, all to fire events nobody reads.
// So the root is made without them; a component that comes to need one takes it off this list.
const UNHANDLED_EVENTS: ReadonlySet<string> = new Set([
  "animationstart",
  "animationiteration",
  "animationend",
  "animationcancel",
  "transitionrun",
  "transitionstart",
  "transitionend",
  "transitioncancel",
]);

// Runs `make` (which installs React's listeners on `container`) with listeners of the unhandled
// types left out.
export function withoutUnhandledListeners<T>(container: HTMLElement, make: () => T): T {
  const add = container.addEventListener;
  container.addEventListener = function (this: HTMLElement, ...args: Parameters<typeof add>) {
    if (!UNHANDLED_EVENTS.has(args[0])) add.apply(this, args);
  } as typeof add;
  try {
    return make();
  } finally {
    delete (container as { addEventListener?: unknown }).addEventListener;
  }
}
