// The room the notices take at the bottom of the window, which an overlay dialog keeps free so
// that they never cover its content (toasts.css). It is written onto each open overlay, not onto
// the page's root: a custom property that changes on the root restyles every element of the page
// (some 40 ms in the main window's, in WebKit), and a notice comes and goes after every burst of
// finished downloads, mostly with no dialog open at all.

let room = 0;
const overlays = new Set<HTMLElement>();

function give(overlay: HTMLElement): void {
  overlay.style.setProperty("--toast-room", `${room}px`);
}

// The notices now take `px` (0 with none shown).
export function publishToastRoom(px: number): void {
  if (px === room) return;
  room = px;
  overlays.forEach(give);
}

// Keeps the notices' room free in `overlay` from now on; returns the end of it.
export function keepToastRoom(overlay: HTMLElement): () => void {
  overlays.add(overlay);
  give(overlay);
  return () => {
    overlays.delete(overlay);
  };
}
