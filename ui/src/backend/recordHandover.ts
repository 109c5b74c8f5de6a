import { handover } from "./handover";
import type { DownloadSnapshot } from "./types";

// A window that shows one download (Properties, Move/Rename, Refresh address) starts from the
// record the window that opened it shows, handed over under "vyk-record:" + the new window's label
// (backend/handover.ts), so its first look waits for no read. The window reads the download for
// itself once it has drawn.

const records = handover<DownloadSnapshot>("vyk-record:");

export const recordHandoverKey = records.key;
export const writeRecordHandover = records.write;
export const removeRecordHandover = records.remove;

// A record of another download gives none.
export function takeRecordHandover(storage: Storage | undefined, label: string, id: number): DownloadSnapshot | undefined {
  return records.take(storage, label, (value) =>
    typeof value === "object" && value !== null && (value as { id?: unknown }).id === id ? (value as DownloadSnapshot) : undefined,
  );
}
