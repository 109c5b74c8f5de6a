// The web view's own context menu belongs to a browser, not to this program: it stays only where
// text is edited.
export function suppressContextMenu(): void {
  document.addEventListener("contextmenu", (event) => {
    const target = event.target;
    if (target instanceof Element && target.closest("input, textarea")) return;
    event.preventDefault();
  });
}
