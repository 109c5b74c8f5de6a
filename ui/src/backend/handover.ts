// One window hands another what it already knows in local storage, under a key made of a prefix
// and the new window's label; the new window removes the entry as soon as it has read it, so a
// page loaded again starts from its own reads. A storage that cannot be written hands over
// nothing, and a missing entry, a storage error or text that is not what the reader accepts give
// none: the window then reads what it needs over the bridge.

export interface Handover<T> {
  key: (label: string) => string;
  write: (storage: () => Storage, label: string, value: T) => void;
  remove: (storage: () => Storage, label: string) => void;
  // Reads and removes the entry; `accept` turns the parsed text into a value, or refuses it.
  take: (storage: Storage | undefined, label: string, accept: (value: unknown) => T | undefined) => T | undefined;
}

export function handover<T>(prefix: string): Handover<T> {
  const key = (label: string) => `${prefix}${label}`;
  return {
    key,
    write(storage, label, value) {
      try {
        storage().setItem(key(label), JSON.stringify(value));
      } catch {
        // Nothing handed over.
      }
    },
    remove(storage, label) {
      try {
        storage().removeItem(key(label));
      } catch {
        // Storage that cannot be written holds nothing to remove.
      }
    },
    take(storage, label, accept) {
      if (!storage) return undefined;
      try {
        const text = storage.getItem(key(label));
        if (text === null) return undefined;
        storage.removeItem(key(label));
        return accept(JSON.parse(text));
      } catch {
        return undefined;
      }
    },
  };
}
