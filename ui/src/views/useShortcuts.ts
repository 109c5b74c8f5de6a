import { useEffect } from "react";
import { pastedLink } from "./mainModel";
import { useLatest } from "./useLatest";

export interface ShortcutHandlers {
  // True while a dialog is shown inside the window: it has the keyboard then.
  dialogShown: () => boolean;
  addNew: () => void;
  addBatch: () => void;
  selectAllVisible: () => void;
  options: () => void;
  deleteSelection: () => void;
  // Enter: opens the download when exactly one is selected; tells whether it did.
  openSingle: () => boolean;
  pasteLink: (url: string) => void;
}

// Inputs that take no typed text: keys on them are the window's shortcuts as on any button.
const NOT_TYPED = new Set(["range", "checkbox", "radio", "button", "submit", "reset", "color", "file", "image"]);

// A text box or a text area: where the user types, and pastes.
function isTextBox(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target.closest("textarea, [contenteditable]:not([contenteditable='false'])")) return true;
  return target instanceof HTMLInputElement && !NOT_TYPED.has(target.type);
}

// Keys go to a text box, a text area or a selection list (which picks by typed letters) rather
// than to the window's shortcuts.
function takesKeys(target: EventTarget | null): boolean {
  return isTextBox(target) || (target instanceof Element && target.closest("select") !== null);
}

// The main window's keys and its paste rule, one listener each on the window.
export function useShortcuts(handlers: ShortcutHandlers): void {
  const latest = useLatest(handlers);
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const h = latest.current;
      if (event.defaultPrevented || h.dialogShown() || takesKeys(event.target)) return;
      if (event.ctrlKey || event.metaKey) {
        const run = { n: h.addNew, b: h.addBatch, a: h.selectAllVisible, ",": h.options }[event.key.toLowerCase()];
        if (run) {
          event.preventDefault();
          run();
        }
        return;
      }
      if (event.key === "Delete") {
        h.deleteSelection();
      } else if (event.key === "Enter") {
        // An open menu keeps Enter for its items. Elsewhere Enter opens the one selected download
        // even from a focused button, such as the check box that just ticked it, whose own press
        // is then held back; with no single selection the button keeps Enter.
        if (event.target instanceof Element && event.target.closest('[role="menu"]')) return;
        if (h.openSingle()) event.preventDefault();
      }
    };
    const onPaste = (event: ClipboardEvent) => {
      const h = latest.current;
      if (h.dialogShown() || isTextBox(event.target)) return;
      const url = pastedLink(event.clipboardData?.getData("text/plain") ?? "");
      if (url) h.pasteLink(url);
    };
    window.addEventListener("keydown", onKey);
    window.addEventListener("paste", onPaste);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("paste", onPaste);
    };
  }, [latest]);
}
