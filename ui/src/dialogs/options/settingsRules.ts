import type { Settings } from "../../backend/types";

// The object Apply and Save send: the working copy with the remembered limit at least 1, and the
// limit in force equal to it while limiting is on, whatever was typed last.
export function settingsForSave(copy: Settings): Settings {
  const remembered = Math.max(1, copy.speed_limiter_kib);
  return { ...copy, speed_limiter_kib: remembered, speed_limit_kib: copy.speed_limit_kib > 0 ? remembered : 0 };
}

// A deep copy: the dialog's edits never reach the object it was handed.
export function copySettings(settings: Settings): Settings {
  return JSON.parse(JSON.stringify(settings)) as Settings;
}

// A list typed as text: pieces between runs of white space, commas and semicolons, empty pieces
// dropped. File types also lose one leading point (".mp3" is "mp3").
export function listEntries(text: string, dropLeadingPoint: boolean): string[] {
  return text
    .split(/[\s,;]+/)
    .map((piece) => (dropLeadingPoint && piece.startsWith(".") ? piece.slice(1) : piece))
    .filter((piece) => piece !== "");
}
