import { handover } from "./handover";
import type { Settings } from "./types";

// A window that the main window opens starts in the main window's look: its settings and the theme
// sheet they name, handed over under "vyk-look:" + the new window's label (backend/handover.ts). So
// the first frame the new window draws is its finished look, not a placeholder drawn while the
// settings, and then the sheet, are read over the bridge. The window still reads its settings as
// it starts and takes them when they differ.

export interface HandedLook {
  settings: Settings;
  // The theme sheet the settings name, as the opener has it; none when it has not got it.
  theme?: { id: string; css: string };
}

const looks = handover<HandedLook>("vyk-look:");

export const lookHandoverKey = looks.key;
export const writeLookHandover = looks.write;
export const removeLookHandover = looks.remove;

// Text that is not a look gives none.
export function takeLookHandover(storage: Storage | undefined, label: string): HandedLook | undefined {
  return looks.take(storage, label, (parsed) => {
    const value = parsed as { settings?: unknown; theme?: { id?: unknown; css?: unknown } } | null;
    if (typeof value !== "object" || value === null) return undefined;
    if (typeof value.settings !== "object" || value.settings === null || Array.isArray(value.settings)) return undefined;
    const theme = value.theme;
    const sheet = theme && typeof theme.id === "string" && typeof theme.css === "string" ? { id: theme.id, css: theme.css } : undefined;
    return { settings: value.settings as Settings, theme: sheet };
  });
}
