// A page-wide stack of close handlers for overlays (dialogs, context menus, the narrow sidebar),
// tied to the browser history so that a Back action closes the topmost overlay. The history entry
// of the stack carries `vykDepth`, the number of handlers when it was pushed.

type Handler = () => void;

const stack: Handler[] = [];
let trimScheduled = false;

function depthOf(state: unknown): number {
  const depth = (state as { vykDepth?: unknown } | null)?.vykDepth;
  return typeof depth === "number" ? depth : 0;
}

function onPopState(event: PopStateEvent): void {
  const depth = depthOf(event.state);
  while (stack.length > depth) stack.pop()?.();
  if (depth > stack.length) history.back();
}

let installed = false;
function install(): void {
  if (installed) return;
  installed = true;
  window.addEventListener("popstate", onPopState);
}

// Steps back over history entries that belong to handlers no longer on the stack, once per tick
// however many overlays closed in it.
function scheduleTrim(): void {
  if (trimScheduled) return;
  trimScheduled = true;
  setTimeout(() => {
    trimScheduled = false;
    if (depthOf(history.state) > stack.length) history.back();
  }, 0);
}

export function pushBackHandler(handler: Handler): () => void {
  install();
  stack.push(handler);
  const depth = stack.length;
  if (depthOf(history.state) === depth) history.replaceState({ ...(history.state ?? {}), vykDepth: depth }, "");
  else history.pushState({ vykDepth: depth }, "");
  return () => {
    const index = stack.lastIndexOf(handler);
    if (index < 0) return;
    stack.splice(index, 1);
    scheduleTrim();
  };
}
