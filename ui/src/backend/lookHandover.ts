import type { Settings } from "./types";

// A window that the main window opens starts in the main window's look: its settings and the theme
// sheet they name, handed over in local storage under "vyk-look:" + the new window's label. So the
// first frame the new window draws is its finished look, not a placeholder drawn while the
// settings, and then the sheet, are read over the bridge. The window still reads its settings as
// it starts and takes them when they differ. It removes the entry as soon as it has read it.

export interface HandedLook {
  settings: Settings;
  // The theme sheet the settings name, as the opener has it; none when it has not got it.
  theme?: { id: string; css: string };
}

export function lookHandoverKey(label: string): string {
  return `vyk-look:${label}`;
}

// A storage that cannot be written hands over nothing: the window then reads what it needs.
export function writeLookHandover(storage: () => Storage, label: string, look: HandedLook): void {
  try {
    storage().setItem(lookHandoverKey(label), JSON.stringify(look));
  } catch {
    // Nothing handed over.
  }
}

export function removeLookHandover(storage: () => Storage, label: string): void {
  try {
    storage().removeItem(lookHandoverKey(label));
  } catch {
    // Storage that cannot be written holds nothing to remove.
  }
}

// Reads and removes the look handed over for this window. A missing entry, a storage error or
// text that is not a look all give none.
export function takeLookHandover(storage: Storage | undefined, label: string): HandedLook | undefined {
  if (!storage) return undefined;
  try {
    const text = storage.getItem(lookHandoverKey(label));
    if (text === null) return undefined;
    storage.removeItem(lookHandoverKey(label));
    const value = JSON.parse(text) as { settings?: unknown; theme?: { id?: unknown; css?: unknown } } | null;
    if (typeof value !== "object" || value === null) return undefined;
    if (typeof value.settings !== "object" || value.settings === null || Array.isArray(value.settings)) return undefined;
    const theme = value.theme;
    const sheet = theme && typeof theme.id === "string" && typeof theme.css === "string" ? { id: theme.id, css: theme.css } : undefined;
    return { settings: value.settings as Settings, theme: sheet };
  } catch {
    return undefined;
  }
}
