import { useMemo, useRef } from "react";
import type { DownloadSnapshot, Queue } from "../backend/types";
import { patchedRows, visibleRows, type ListFilter } from "./sidebar/listFilter";
import type { SortOrder } from "./table/sortDownloads";
import type { ListPatch } from "./useDownloadList";

interface Derived {
  downloads: readonly DownloadSnapshot[];
  rows: DownloadSnapshot[];
  // Each row's position by id, made when a patch first needs it; a patch moves no row, so it holds
  // for the patched rows too.
  rowAt?: Map<number, number>;
  queues: readonly Queue[];
  filter: ListFilter;
  search: string;
  sort: SortOrder;
}

// The table's rows, derived only when an input changes, and after a progress event (`patch`, when
// it made `downloads` from the list the rows were derived from) patched in place instead of filtered
// and sorted again where that moves no row.
export function useVisibleRows(
  downloads: readonly DownloadSnapshot[],
  patch: ListPatch | undefined,
  queues: readonly Queue[],
  filter: ListFilter,
  search: string,
  sort: SortOrder,
): DownloadSnapshot[] {
  const last = useRef<Derived>(undefined);
  return useMemo(() => {
    const was = last.current;
    const patchable =
      was &&
      patch?.to === downloads &&
      patch.from === was.downloads &&
      was.queues === queues &&
      was.filter === filter &&
      was.search === search &&
      was.sort === sort;
    let rows: DownloadSnapshot[] | undefined;
    let rowAt: Map<number, number> | undefined;
    if (patchable) {
      rowAt = was.rowAt ?? new Map(was.rows.map((d, i) => [d.id, i]));
      rows = patchedRows(was.rows, rowAt, patch.replaced, filter, search, sort);
    }
    if (!rows) {
      rows = visibleRows(downloads, queues, filter, search, sort);
      rowAt = undefined;
    }
    last.current = { downloads, rows, rowAt, queues, filter, search, sort };
    return rows;
  }, [downloads, patch, queues, filter, search, sort]);
}
