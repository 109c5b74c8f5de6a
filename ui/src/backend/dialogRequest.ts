import type { UpdateInfo } from "./types";

// What a dialog starts from: its kind plus the kind's keys. An in-window dialog gets it in memory;
// a dialog window gets it through local storage (the hand-over below).
export type DialogRequest =
  | {
      kind: "add";
      url?: string;
      fileName?: string | null;
      referrer?: string | null;
      headers?: [string, string][] | null;
      saveDir?: string | null;
    }
  | { kind: "batch"; text?: string }
  | { kind: "props"; id: number }
  | { kind: "delete"; ids: number[] }
  | { kind: "move"; id: number }
  | { kind: "refresh"; id: number }
  | { kind: "cleaner" }
  | { kind: "options"; tab?: string }
  | { kind: "queues"; id?: number; tab?: string }
  | { kind: "update"; info: UpdateInfo }
  | { kind: "about" }
  | { kind: "changelog" };

export type DialogKind = DialogRequest["kind"];

// Only these open as dialog windows; every other kind is shown inside the calling window.
export const windowKinds: ReadonlySet<string> = new Set([
  "add",
  "batch",
  "delete",
  "move",
  "refresh",
  "cleaner",
  "options",
  "changelog",
  "queues",
  "update",
  "about",
]);

// A dialog window of these kinds opens wider.
export const wideKinds: ReadonlySet<string> = new Set(["cleaner", "options", "changelog", "queues"]);

// Kinds whose view shows or acts on downloads of the list: only their windows read it.
export const listKinds: ReadonlySet<string> = new Set(["props", "delete", "move", "refresh", "cleaner", "queues"]);

// Kinds that act on the one download their request names: their window starts from its record,
// handed over by the window that asks for it (recordHandover.ts).
export const recordKinds: ReadonlySet<string> = new Set(["move", "refresh"]);

// Kinds whose request carries the ids or the content the dialog acts on. A new request of such a
// kind must reach a window of that kind that is already open, or the dialog would act on stale
// ids; the other kinds keep what they show (an open Options window keeps its section).
export const redeliveredKinds: ReadonlySet<string> = new Set([
  "delete",
  "move",
  "refresh",
  "batch",
  "update",
]);

// Sent to every window, payload {label}, after a new request for an open dialog window was stored
// under its hand-over key.
export const DIALOG_REQUEST_EVENT = "vyk://dialog-request";

export function handoverKey(label: string): string {
  return `vyk-dialog:${label}`;
}

export function writeHandover(storage: Storage, label: string, request: DialogRequest): void {
  storage.setItem(handoverKey(label), JSON.stringify(request));
}

export function removeHandover(storage: Storage, label: string): void {
  try {
    storage.removeItem(handoverKey(label));
  } catch {
    // Storage that cannot be written holds nothing to remove.
  }
}

// Reads and removes the request stored for this window. A missing entry, a storage error or text
// that is not a request all give none.
export function takeHandover(storage: Storage | undefined, label: string): DialogRequest | undefined {
  if (!storage || !label) return undefined;
  try {
    const text = storage.getItem(handoverKey(label));
    if (text === null) return undefined;
    storage.removeItem(handoverKey(label));
    const value: unknown = JSON.parse(text);
    if (typeof value === "object" && value !== null && typeof (value as { kind?: unknown }).kind === "string") {
      return value as DialogRequest;
    }
    return undefined;
  } catch {
    return undefined;
  }
}
