import type { DownloadSnapshot } from "../../backend/types";
import { percentDone } from "../../i18n";

export type SortKey = "name" | "size" | "status" | "eta" | "date";

export interface SortOrder {
  key: SortKey;
  // 1 ascending, -1 descending.
  dir: 1 | -1;
}

// The main window's first order: newest first.
export const defaultSort: SortOrder = { key: "date", dir: -1 };

const SORT_KEYS: readonly unknown[] = ["name", "size", "status", "eta", "date"] satisfies SortKey[];

export function isSortOrder(value: unknown): value is SortOrder {
  const v = value as Partial<SortOrder> | null;
  return typeof v === "object" && v !== null && SORT_KEYS.includes(v.key) && (v.dir === 1 || v.dir === -1);
}

export function sortValue(d: DownloadSnapshot, key: SortKey): number | string {
  switch (key) {
    case "name":
      return d.file_name.toLowerCase();
    case "size":
      // Unknown sizes come before every known one.
      return d.size ?? -1;
    case "status":
      return d.status === "completed" ? 101 : percentDone(d);
    case "eta":
      // A finished download has no time left; a running one without an estimate may take forever.
      return d.eta ?? (d.status === "completed" ? 0 : Number.MAX_SAFE_INTEGER);
    case "date":
      return d.finished_at ?? d.created_at;
  }
}

// Code-unit order for texts (not the locale's), numeric order for numbers. Rows with equal values
// keep the higher id first whichever the direction, so equal rows never swap when it flips.
export function sortDownloads(rows: readonly DownloadSnapshot[], sort: SortOrder): DownloadSnapshot[] {
  const keyed = rows.map((row) => ({ row, value: sortValue(row, sort.key) }));
  keyed.sort((a, b) => {
    if (a.value < b.value) return -sort.dir;
    if (a.value > b.value) return sort.dir;
    return b.row.id - a.row.id;
  });
  return keyed.map((k) => k.row);
}
