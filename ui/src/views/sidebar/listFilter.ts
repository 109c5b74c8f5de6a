import { isActive, type DownloadSnapshot, type Queue } from "../../backend/types";
import { sortDownloads, sortValue, type SortOrder } from "../table/sortDownloads";

// What the download list shows.
export type ListFilter =
  | { kind: "all" }
  | { kind: "category"; name: string }
  | { kind: "unfinished" }
  | { kind: "finished" }
  | { kind: "queue"; id: number }
  | { kind: "status"; status: "downloading" | "paused" | "queued" };

export const allFilter: ListFilter = { kind: "all" };

export function sameFilter(a: ListFilter, b: ListFilter): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

function selects(filter: ListFilter, d: DownloadSnapshot): boolean {
  switch (filter.kind) {
    case "all":
      return true;
    case "category":
      return d.category === filter.name;
    case "unfinished":
      return d.status !== "completed";
    case "finished":
      return d.status === "completed";
    case "queue":
      return false;
    case "status":
      if (filter.status === "downloading") return isActive(d.status);
      if (filter.status === "paused") return d.status === "paused" || d.status === "failed";
      return d.status === "queued";
  }
}

// The rows the table shows: the filter's downloads whose name holds the search text (any letter
// case), in the queue's own order for a queue filter and sorted otherwise.
export function visibleRows(
  downloads: readonly DownloadSnapshot[],
  queues: readonly Queue[],
  filter: ListFilter,
  search: string,
  sort: SortOrder,
): DownloadSnapshot[] {
  const needle = search.trim().toLowerCase();
  const found = (d: DownloadSnapshot) => !needle || d.file_name.toLowerCase().includes(needle);
  if (filter.kind === "queue") {
    const queue = queues.find((q) => q.id === filter.id);
    if (!queue) return [];
    const byId = new Map(downloads.map((d) => [d.id, d]));
    return queue.items.flatMap((id) => {
      const d = byId.get(id);
      return d && found(d) ? [d] : [];
    });
  }
  return sortDownloads(
    downloads.filter((d) => selects(filter, d) && found(d)),
    sort,
  );
}

// The visible rows after a change of snapshots that moves no row: when `downloads` holds the same
// ids in the same order as `before`, and no replaced snapshot changed whether it is shown or where
// it sorts, the rows `shown` for `before` with the new snapshots put in; otherwise nothing (the rows
// must be filtered and sorted anew). A progress event on a long list then costs one pass, not a
// sort.
export function patchedRows(
  before: readonly DownloadSnapshot[],
  shown: readonly DownloadSnapshot[],
  downloads: readonly DownloadSnapshot[],
  filter: ListFilter,
  search: string,
  sort: SortOrder,
): DownloadSnapshot[] | undefined {
  if (before.length !== downloads.length) return undefined;
  const needle = search.trim().toLowerCase();
  const found = (d: DownloadSnapshot) => !needle || d.file_name.toLowerCase().includes(needle);
  const fresh = new Map<number, DownloadSnapshot>();
  for (let i = 0; i < downloads.length; i++) {
    const was = before[i];
    const now = downloads[i];
    if (was === now) continue;
    if (was.id !== now.id) return undefined;
    const stays =
      (filter.kind === "queue" || selects(filter, was) === selects(filter, now)) &&
      found(was) === found(now) &&
      (filter.kind === "queue" || sortValue(was, sort.key) === sortValue(now, sort.key));
    if (!stays) return undefined;
    fresh.set(now.id, now);
  }
  return shown.map((d) => fresh.get(d.id) ?? d);
}

export interface ListCounts {
  all: number;
  finished: number;
  unfinished: number;
  downloading: number;
  paused: number;
  queued: number;
  byCat: Map<string, number>;
}

// Over the whole list; the search does not change them.
export function listCounts(downloads: readonly DownloadSnapshot[]): ListCounts {
  const counts: ListCounts = {
    all: 0,
    finished: 0,
    unfinished: 0,
    downloading: 0,
    paused: 0,
    queued: 0,
    byCat: new Map(),
  };
  for (const d of downloads) {
    counts.all += 1;
    if (d.status === "completed") counts.finished += 1;
    if (isActive(d.status)) counts.downloading += 1;
    if (d.status === "paused" || d.status === "failed") counts.paused += 1;
    if (d.status === "queued") counts.queued += 1;
    counts.byCat.set(d.category, (counts.byCat.get(d.category) ?? 0) + 1);
  }
  counts.unfinished = counts.all - counts.finished;
  return counts;
}
