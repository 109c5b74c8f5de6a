import { backend } from "../../backend";
import { DRAG_REGION_ATTRIBUTE } from "../../bridge/contract";

// Frameless windows move by their drag regions: a primary-button press on exactly an element that
// carries the attribute (not on its buttons or other children) starts a window move, a double
// click toggles maximizing. Failures of these window calls are ignored.
export function installDragRegions(): void {
  document.addEventListener("mousedown", (event) => {
    if (event.button !== 0) return;
    const target = event.target;
    if (!(target instanceof Element) || !target.hasAttribute(DRAG_REGION_ATTRIBUTE)) return;
    event.preventDefault();
    const action = event.detail === 2 ? backend.window.toggleMaximize() : backend.window.startDragging();
    action.catch(() => {});
  });
}

// The props that mark an element as a drag region.
export const dragRegion = { [DRAG_REGION_ATTRIBUTE]: "" } as const;
