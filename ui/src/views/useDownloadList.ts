import { useCallback, useRef, useState } from "react";
import { backend } from "../backend";
import type { DownloadSnapshot } from "../backend/types";
import { trimSelection } from "./mainModel";
import { allFilter, type ListFilter } from "./sidebar/listFilter";
import { defaultSort, type SortOrder } from "./table/sortDownloads";
import { useLatest } from "./useLatest";

// The main window's copy of the download list and how the user looks at it: filter, sort, search
// and selection. Every new list and every progress patch passes through one place, which keeps the
// selection to ids that still exist and tells `onChange` (the auto-open of Properties windows).
export function useDownloadList(
  pushError: (error: unknown) => void,
  onChange: (list: DownloadSnapshot[], patched?: readonly DownloadSnapshot[]) => void,
) {
  const [downloads, setDownloadsState] = useState<DownloadSnapshot[]>([]);
  const [filter, setFilterState] = useState<ListFilter>(allFilter);
  const [sort, setSort] = useState<SortOrder>(defaultSort);
  const [selection, setSelection] = useState<Set<number>>(() => new Set());
  const [search, setSearch] = useState("");
  const downloadsRef = useRef(downloads);
  // Numbers the list reads: a reply older than one already applied is dropped.
  const listReads = useRef({ asked: 0, applied: 0 });
  const onChangeRef = useLatest(onChange);

  // `patched`: the snapshots a progress event replaced, when that is the change.
  const setDownloads = useCallback(
    (list: DownloadSnapshot[], patched?: readonly DownloadSnapshot[]) => {
      downloadsRef.current = list;
      setDownloadsState(list);
      // A patch removes no download, so it leaves the selection as it is.
      if (!patched) setSelection((current) => trimSelection(current, list));
      onChangeRef.current(list, patched);
    },
    [onChangeRef],
  );

  const loadList = useCallback(() => {
    const read = ++listReads.current.asked;
    backend.list().then((list) => {
      if (read < listReads.current.applied) return;
      listReads.current.applied = read;
      setDownloads(list);
    }, pushError);
  }, [pushError, setDownloads]);

  // A progress event replaces the snapshots it names and keeps every other one as it was, so rows
  // that did not change keep their identity (and are not drawn again).
  const patchProgress = useCallback(
    (snapshots: readonly DownloadSnapshot[]) => {
      // Before the first list there is nothing to patch, and an empty list taken for the first
      // would make every download of that list look new to the auto-open.
      if (listReads.current.applied === 0) return;
      const fresh = new Map(snapshots.map((d) => [d.id, d]));
      setDownloads(
        downloadsRef.current.map((d) => fresh.get(d.id) ?? d),
        snapshots,
      );
    },
    [setDownloads],
  );

  const setFilter = useCallback((next: ListFilter) => {
    setFilterState(next);
    setSelection(new Set());
  }, []);

  return {
    downloads,
    downloadsRef,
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
