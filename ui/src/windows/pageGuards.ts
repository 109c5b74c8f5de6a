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
// root for every event type it knows; a listener for `animationiteration` anywhere in the document
// makes the browser wake the main thread at each iteration of every endless animation (the flows of
// the running rows' bars, their breathing icons, a spinner) to fire an event nobody reads: a few
// frames a second in a window where nothing else happens. So the root is made without them.
const UNHANDLED_EVENTS: ReadonlySet<string> = new Set(["animationiteration"]);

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
