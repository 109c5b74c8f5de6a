import type { DownloadSnapshot } from "./types";

// The Properties window starts from the record the window that opened it shows, handed over in
// local storage under "vyk-props:" + the window's label, so its first look waits for no read of
// the whole list. The window removes the entry as soon as it has read it, and reads the list for
// itself once it has drawn.

export function propertiesHandoverKey(label: string): string {
  return `vyk-props:${label}`;
}

// A storage that cannot be written hands over nothing: the window then reads the list first.
export function writePropertiesHandover(storage: () => Storage, label: string, download: DownloadSnapshot): void {
  try {
    storage().setItem(propertiesHandoverKey(label), JSON.stringify(download));
  } catch {
    // Nothing handed over.
  }
}

export function removePropertiesHandover(storage: () => Storage, label: string): void {
  try {
    storage().removeItem(propertiesHandoverKey(label));
  } catch {
    // Storage that cannot be written holds nothing to remove.
  }
}

// Reads and removes the record handed over for this window. A missing entry, a storage error, text
// that is not JSON or a record of another download all give none.
export function takePropertiesHandover(
  storage: Storage | undefined,
  label: string,
  id: number,
): DownloadSnapshot | undefined {
  if (!storage) return undefined;
  try {
    const text = storage.getItem(propertiesHandoverKey(label));
    if (text === null) return undefined;
    storage.removeItem(propertiesHandoverKey(label));
    const value: unknown = JSON.parse(text);
    if (typeof value === "object" && value !== null && (value as { id?: unknown }).id === id) {
      return value as DownloadSnapshot;
    }
    return undefined;
  } catch {
    return undefined;
  }
}
