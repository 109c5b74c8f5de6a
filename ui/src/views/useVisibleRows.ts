import { useMemo, useRef } from "react";
import type { DownloadSnapshot, Queue } from "../backend/types";
import { patchedRows, visibleRows, type ListFilter } from "./sidebar/listFilter";
import type { SortOrder } from "./table/sortDownloads";

interface Derived {
  downloads: readonly DownloadSnapshot[];
  rows: DownloadSnapshot[];
  queues: readonly Queue[];
  filter: ListFilter;
  search: string;
  sort: SortOrder;
}

// The table's rows, derived only when an input changes, and after a change of snapshots alone (a
// progress event) patched in place instead of filtered and sorted again where that moves no row.
export function useVisibleRows(
  downloads: readonly DownloadSnapshot[],
  queues: readonly Queue[],
  filter: ListFilter,
  search: string,
  sort: SortOrder,
): DownloadSnapshot[] {
  const last = useRef<Derived>(undefined);
  return useMemo(() => {
    const was = last.current;
    const sameView =
      was && was.queues === queues && was.filter === filter && was.search === search && was.sort === sort;
    const rows =
      (sameView && patchedRows(was.downloads, was.rows, downloads, filter, search, sort)) ||
      visibleRows(downloads, queues, filter, search, sort);
    last.current = { downloads, rows, queues, filter, search, sort };
    return rows;
  }, [downloads, queues, filter, search, sort]);
}
