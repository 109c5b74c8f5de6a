import type { DownloadSnapshot } from "../backend/types";
import { localizeDigits, percentDone } from "../i18n";

// The longest name a Properties window's title carries, in characters.
export const TITLE_NAME_MAX = 48;

// A name of at most `max` characters: a longer one keeps its beginning and ends in "…".
export function nameStart(name: string, max: number): string {
  const characters = Array.from(name);
  return characters.length <= max ? name : `${characters.slice(0, max - 1).join("")}…`;
}

// The title of a Properties window as the desktop shows it (a taskbar, a window switcher): the
// percent, then the file name. Whatever shortens a title shortens it where it likes, at its start,
// its middle or its end, so the name is cut at its end here, where the percent and the beginning
// of the name survive any of them.
export function propertiesTitle(d: Pick<DownloadSnapshot, "size" | "downloaded" | "status" | "file_name">): string {
  return `${localizeDigits(percentDone(d))}% ${nameStart(d.file_name, TITLE_NAME_MAX)}`;
}
