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

export function isListFilter(value: unknown): value is ListFilter {
  if (typeof value !== "object" || value === null) return false;
  const v = value as Record<string, unknown>;
  switch (v.kind) {
    case "all":
    case "unfinished":
    case "finished":
      return true;
    case "category":
      return typeof v.name === "string";
    case "queue":
      return typeof v.id === "number";
    case "status":
      return v.status === "downloading" || v.status === "paused" || v.status === "queued";
    default:
      return false;
  }
}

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

// The visible rows after a progress event that moves no row: when no replaced snapshot changed
// whether it is shown or where it sorts, the rows `shown` with the successors put in where their
// predecessors stood (`rowAt`: each shown id's position); otherwise nothing (the rows must be
// filtered and sorted anew). A progress event on a long list then costs what its own snapshots do,
// not a pass over the list, let alone a sort.
export function patchedRows(
  shown: readonly DownloadSnapshot[],
  rowAt: ReadonlyMap<number, number>,
  replaced: readonly (readonly [DownloadSnapshot, DownloadSnapshot])[],
  filter: ListFilter,
  search: string,
  sort: SortOrder,
): DownloadSnapshot[] | undefined {
  const needle = search.trim().toLowerCase();
  const found = (d: DownloadSnapshot) => !needle || d.file_name.toLowerCase().includes(needle);
  const rows = shown.slice();
  for (const [was, now] of replaced) {
    const stays =
      (filter.kind === "queue" || selects(filter, was) === selects(filter, now)) &&
      found(was) === found(now) &&
      (filter.kind === "queue" || sortValue(was, sort.key) === sortValue(now, sort.key));
    if (!stays) return undefined;
    const at = rowAt.get(now.id);
    if (at !== undefined) rows[at] = now;
  }
  return rows;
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

export function emptyCounts(): ListCounts {
  return { all: 0, finished: 0, unfinished: 0, downloading: 0, paused: 0, queued: 0, byCat: new Map() };
}

// Counts one download in (`sign` 1) or out again (-1). A category whose count falls to nothing
// leaves the map, as if its last download had never been counted.
export function countDownload(counts: ListCounts, d: DownloadSnapshot, sign: 1 | -1): void {
  counts.all += sign;
  if (d.status === "completed") counts.finished += sign;
  else counts.unfinished += sign;
  if (isActive(d.status)) counts.downloading += sign;
  if (d.status === "paused" || d.status === "failed") counts.paused += sign;
  if (d.status === "queued") counts.queued += sign;
  const inCategory = (counts.byCat.get(d.category) ?? 0) + sign;
  if (inCategory > 0) counts.byCat.set(d.category, inCategory);
  else counts.byCat.delete(d.category);
}

export function sameCounts(a: ListCounts, b: ListCounts): boolean {
  if (
    a.all !== b.all ||
    a.finished !== b.finished ||
    a.unfinished !== b.unfinished ||
    a.downloading !== b.downloading ||
    a.paused !== b.paused ||
    a.queued !== b.queued ||
    a.byCat.size !== b.byCat.size
  ) {
    return false;
  }
  for (const [name, n] of a.byCat) if (b.byCat.get(name) !== n) return false;
  return true;
}

// Over the whole list; the search does not change them.
export function listCounts(downloads: readonly DownloadSnapshot[]): ListCounts {
  const counts = emptyCounts();
  for (const d of downloads) countDownload(counts, d, 1);
  return counts;
}
