import { useCallback, useRef, useState } from "react";
import { backend } from "../backend";
import type { DownloadSnapshot } from "../backend/types";
import { patchTotals, sumTotals, type ListTotals, type Replacement } from "./listTotals";
import { trimSelection } from "./mainModel";
import { allFilter, type ListFilter } from "./sidebar/listFilter";
import { defaultSort, type SortOrder } from "./table/sortDownloads";
import { useLatest } from "./useLatest";

// A progress event's change of the list: the list before it, the list after it, and the snapshots
// it replaced with their successors. What was derived from `from` can be brought up to `to` by
// looking at the replacements alone.
export interface ListPatch {
  from: readonly DownloadSnapshot[];
  to: readonly DownloadSnapshot[];
  replaced: readonly Replacement[];
}

interface ListState {
  downloads: DownloadSnapshot[];
  totals: ListTotals;
  // The change that made `downloads`, when it was a progress event.
  patch?: ListPatch;
}

// The main window's copy of the download list and how the user looks at it: filter, sort, search
// and selection. Every new list and every progress patch passes through one place, which keeps the
// selection to ids that still exist, keeps the list's totals, and tells `onChange` (the auto-open
// of Properties windows).
export function useDownloadList(
  pushError: (error: unknown) => void,
  onChange: (list: DownloadSnapshot[], patched?: readonly DownloadSnapshot[]) => void,
) {
  const [list, setList] = useState<ListState>(() => ({ downloads: [], totals: sumTotals([]) }));
  const [filter, setFilterState] = useState<ListFilter>(allFilter);
  const [sort, setSort] = useState<SortOrder>(defaultSort);
  const [selection, setSelection] = useState<Set<number>>(() => new Set());
  const [search, setSearch] = useState("");
  // The first read of the list has been answered (or has failed).
  const [listed, setListed] = useState(false);
  const listRef = useRef(list);
  const downloadsRef = useRef(list.downloads);
  // Where each download stands in the list; a patch moves none.
  const positions = useRef(new Map<number, number>());
  // Numbers the list reads: a reply older than one already applied is dropped.
  const listReads = useRef({ asked: 0, applied: 0 });
  const onChangeRef = useLatest(onChange);

  const commit = useCallback((next: ListState) => {
    listRef.current = next;
    downloadsRef.current = next.downloads;
    setList(next);
  }, []);

  const setDownloads = useCallback(
    (downloads: DownloadSnapshot[]) => {
      positions.current = new Map(downloads.map((d, i) => [d.id, i]));
      commit({ downloads, totals: sumTotals(downloads) });
      setSelection((current) => trimSelection(current, downloads));
      onChangeRef.current(downloads);
    },
    [commit, onChangeRef],
  );

  const loadList = useCallback(() => {
    const read = ++listReads.current.asked;
    backend
      .list()
      .then((downloads) => {
        if (read < listReads.current.applied) return;
        listReads.current.applied = read;
        setDownloads(downloads);
      }, pushError)
      .finally(() => setListed(true));
  }, [pushError, setDownloads]);

  // A progress event replaces the snapshots it names and keeps every other one as it was, so rows
  // that did not change keep their identity (and are not drawn again). It removes no download, so
  // it leaves the selection as it is.
  const patchProgress = useCallback(
    (snapshots: readonly DownloadSnapshot[]) => {
      // Before the first list there is nothing to patch, and an empty list taken for the first
      // would make every download of that list look new to the auto-open.
      if (listReads.current.applied === 0) return;
      const { downloads: from, totals } = listRef.current;
      const to = from.slice();
      const replaced: Replacement[] = [];
      for (const d of snapshots) {
        const at = positions.current.get(d.id);
        if (at === undefined || to[at] === d) continue;
        replaced.push([to[at], d]);
        to[at] = d;
      }
      if (replaced.length) commit({ downloads: to, totals: patchTotals(totals, replaced, to), patch: { from, to, replaced } });
      onChangeRef.current(listRef.current.downloads, snapshots);
    },
    [commit, onChangeRef],
  );

  const setFilter = useCallback((next: ListFilter) => {
    setFilterState(next);
    setSelection(new Set());
  }, []);

  return {
    downloads: list.downloads,
    listed,
    totals: list.totals,
    patch: list.patch,
    downloadsRef,
    positions,
    loadList,
    patchProgress,
    filter,
    setFilter,
    sort,
    setSort,
    selection,
    setSelection,
    search,
    setSearch,
  };
}
