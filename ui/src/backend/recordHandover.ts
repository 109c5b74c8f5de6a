import type { DownloadSnapshot } from "./types";

// A window that shows one download (Properties, Move/Rename, Refresh address) starts from the
// record the window that opened it shows, handed over in local storage under "vyk-record:" + the
// new window's label, so its first look waits for no read of the whole list. The window removes
// the entry as soon as it has read it, and reads the list for itself once it has drawn.

export function recordHandoverKey(label: string): string {
  return `vyk-record:${label}`;
}

// A storage that cannot be written hands over nothing: the window then reads the list first.
export function writeRecordHandover(storage: () => Storage, label: string, download: DownloadSnapshot): void {
  try {
    storage().setItem(recordHandoverKey(label), JSON.stringify(download));
  } catch {
    // Nothing handed over.
  }
}

export function removeRecordHandover(storage: () => Storage, label: string): void {
  try {
    storage().removeItem(recordHandoverKey(label));
  } catch {
    // Storage that cannot be written holds nothing to remove.
  }
}

// Reads and removes the record handed over for this window. A missing entry, a storage error, text
// that is not JSON or a record of another download all give none.
export function takeRecordHandover(
  storage: Storage | undefined,
  label: string,
  id: number,
): DownloadSnapshot | undefined {
  if (!storage) return undefined;
  try {
    const text = storage.getItem(recordHandoverKey(label));
    if (text === null) return undefined;
    storage.removeItem(recordHandoverKey(label));
    const value: unknown = JSON.parse(text);
    if (typeof value === "object" && value !== null && (value as { id?: unknown }).id === id) {
      return value as DownloadSnapshot;
    }
    return undefined;
  } catch {
    return undefined;
  }
}
