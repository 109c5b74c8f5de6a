// The pages draw their own tooltips from the `title` attributes the views set. The web view's own
// tooltip is a window of the desktop above everything: it stayed on the screen when its control had
// opened another window, and covered the page's menus. This one hides when its control is pressed
// (a click, a right click, a key) and does not come back until the pointer has left the control and
// come back; it hides when the pointer leaves, the page scrolls or the window loses focus, and it
// is never shown while a menu is open.
//
// The control keeps its `title` for the views and the tests; while the pointer is over it the
// attribute is emptied, which keeps the web view from showing its own tooltip (an empty title is
// found before any other on the way up), and its text is put back when the pointer leaves. A view
// that changes or drops the title meanwhile is followed: the new text is taken, a dropped one is
// not put back. A control named by its title alone keeps the name as its accessible label meanwhile.

const SHOW_AFTER_MS = 500;
// Between the tooltip and its control, and between the tooltip and the page's edges.
const GAP = 6;
const EDGE = 4;

interface Held {
  element: Element;
  text: string;
  // The accessible label set while the title is held, to be taken away again.
  label?: string;
  watcher: MutationObserver;
}

let held: Held | undefined;
// Pressed since the pointer came: no tooltip until it leaves.
let disarmed = false;
let timer: ReturnType<typeof setTimeout> | undefined;
let tip: HTMLDivElement | undefined;

function titled(target: EventTarget | null): Element | undefined {
  for (let node = target instanceof Element ? target : null; node; node = node.parentElement) {
    if (node.getAttribute("title")) return node;
  }
  return undefined;
}

function tipElement(): HTMLDivElement {
  if (!tip) {
    tip = document.createElement("div");
    tip.className = "tooltip";
    tip.setAttribute("role", "tooltip");
    tip.dir = "auto";
    tip.hidden = true;
    document.body.appendChild(tip);
  }
  return tip;
}

function hide(): void {
  clearTimeout(timer);
  timer = undefined;
  if (tip && !tip.hidden) tip.hidden = true;
}

function take(element: Element): void {
  const text = element.getAttribute("title") ?? "";
  const watcher = new MutationObserver(() => {
    if (held?.element !== element) return;
    const now = element.getAttribute("title");
    // A view set a new title (the empty one is ours): it is the text from now on.
    if (now) {
      held.text = now;
      element.setAttribute("title", "");
      if (tip && !tip.hidden) tip.textContent = now;
    } else if (now === null) held.text = "";
  });
  held = { element, text, watcher };
  element.setAttribute("title", "");
  const named =
    element.hasAttribute("aria-label") || element.hasAttribute("aria-labelledby") || (element.textContent ?? "").trim() !== "";
  if (!named) {
    element.setAttribute("aria-label", text);
    held.label = text;
  }
  watcher.observe(element, { attributes: true, attributeFilter: ["title"] });
  disarmed = false;
  timer = setTimeout(show, SHOW_AFTER_MS);
}

function release(): void {
  hide();
  if (!held) return;
  const { element, text, label, watcher } = held;
  held = undefined;
  watcher.disconnect();
  if (element.getAttribute("title") === "" && text) element.setAttribute("title", text);
  if (label !== undefined && element.getAttribute("aria-label") === label) element.removeAttribute("aria-label");
}

function anyMenuOpen(): boolean {
  return document.querySelector('[role="menu"]') !== null;
}

function show(): void {
  timer = undefined;
  if (!held || disarmed || !held.text) return;
  if (!held.element.isConnected) {
    release();
    return;
  }
  if (anyMenuOpen()) return;
  const element = tipElement();
  element.textContent = held.text;
  element.style.left = "0px";
  element.style.top = "0px";
  element.hidden = false;
  // Where left 0, top 0 put it: the page's corner, unless a theme made an ancestor the frame.
  const origin = element.getBoundingClientRect();
  const anchor = held.element.getBoundingClientRect();
  const page = document.documentElement;
  const width = origin.width;
  const height = origin.height;
  // Under its control, centred on it; above it when there is no room below.
  let top = anchor.bottom + GAP;
  if (top + height > page.clientHeight - EDGE) top = Math.max(EDGE, anchor.top - GAP - height);
  const centred = anchor.left + anchor.width / 2 - width / 2;
  const left = Math.max(EDGE, Math.min(centred, page.clientWidth - EDGE - width));
  element.style.left = `${left - origin.left}px`;
  element.style.top = `${top - origin.top}px`;
}

// Pressing the control (or anything) hides the tooltip until the pointer comes anew.
function press(): void {
  disarmed = true;
  hide();
}

export function installTooltips(): void {
  document.addEventListener(
    "pointerover",
    (event) => {
      if (event.pointerType === "touch") return;
      if (held && event.target instanceof Node && held.element.contains(event.target)) return;
      const element = titled(event.target);
      if (held?.element === element) return;
      release();
      if (element) take(element);
    },
    true,
  );
  document.addEventListener(
    "pointerout",
    (event) => {
      if (!held) return;
      const next = event.relatedTarget;
      if (next instanceof Node && held.element.contains(next)) return;
      release();
    },
    true,
  );
  for (const name of ["pointerdown", "contextmenu", "keydown", "wheel"] as const) {
    document.addEventListener(name, press, true);
  }
  // Scrolling moves the control away from under its tooltip.
  document.addEventListener("scroll", press, true);
  window.addEventListener("blur", press);
  document.addEventListener("visibilitychange", () => {
    if (document.hidden) press();
  });
}
