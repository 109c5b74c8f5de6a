import type { UpdateInfo } from "./types";
import { handover } from "./handover";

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
      // The window to open it in, when the native side named one (a waiting browser link or
      // folder); otherwise a window of its own is labelled here.
      window?: string;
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

const requests = handover<DialogRequest>("vyk-dialog:");

export const handoverKey = requests.key;

// Unlike a record or a look, a request that cannot be stored is the opener's error to show.
export function writeHandover(storage: Storage, label: string, request: DialogRequest): void {
  storage.setItem(handoverKey(label), JSON.stringify(request));
}

export function removeHandover(storage: Storage, label: string): void {
  requests.remove(() => storage, label);
}

// Reads and removes the request stored for this window (backend/handover.ts); text that is not a
// request gives none.
export function takeHandover(storage: Storage | undefined, label: string): DialogRequest | undefined {
  if (!label) return undefined;
  return requests.take(storage, label, (value) =>
    typeof value === "object" && value !== null && typeof (value as { kind?: unknown }).kind === "string" ? (value as DialogRequest) : undefined,
  );
}
