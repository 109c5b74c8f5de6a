import { startTransition, useCallback, useEffect, useRef, useState } from "react";
import { backend } from "../backend";
import { onPageSeenChange, pageSeen } from "../components/usePageVisible";
import type { DownloadSnapshot, ListChanges } from "../backend/types";
import { useRememberedState } from "../backend/viewMemory";
import { applyChanges } from "./listRead";
import { patchTotals, sumTotals, type ListTotals, type Replacement } from "./listTotals";
import { trimSelection } from "./mainModel";
import { allFilter, isListFilter, type ListFilter } from "./sidebar/listFilter";
import { defaultSort, isSortOrder, type SortOrder } from "./table/sortDownloads";
import type { FirstReads } from "./firstReads";
import { useLatest } from "./useLatest";

// A change of the list by events' snapshots (a progress event, finished downloads): the list before
// it, the list after it, and the snapshots it replaced with their successors. What was derived from `from` can be brought up to `to` by
// looking at the replacements alone.
export interface ListPatch {
  from: readonly DownloadSnapshot[];
  to: readonly DownloadSnapshot[];
  replaced: readonly Replacement[];
}

interface ListState {
  downloads: DownloadSnapshot[];
  totals: ListTotals;
  // The change that made `downloads`, when it was a patch by events' snapshots.
  patch?: ListPatch;
}

// The main window's copy of the download list and how the user looks at it: filter, sort, search
// and selection. Every new list and every progress patch passes through one place, which keeps the
// selection to ids that still exist, keeps the list's totals, and tells `onChange` (the auto-open
// of Properties windows). The first read is taken from the page's early reads when there are any.
export function useDownloadList(
  pushError: (error: unknown) => void,
  onChange: (list: DownloadSnapshot[], patched?: readonly DownloadSnapshot[]) => void,
  first?: FirstReads,
) {
  // The list the page's first reads brought, when it had come before the first render.
  const [given] = useState(() => first?.answered.list());
  const [list, setList] = useState<ListState>(() => {
    const downloads = given ?? [];
    return { downloads, totals: sumTotals(downloads) };
  });
  // How the user looks at the list outlives the page when its process ends (backend/viewMemory.ts).
  const [filter, setFilterState] = useRememberedState<ListFilter>("filter", allFilter, isListFilter);
  const [sort, setSort] = useRememberedState<SortOrder>("sort", defaultSort, isSortOrder);
  const [selection, setSelection] = useState<Set<number>>(() => new Set());
  const [search, setSearch] = useRememberedState("search", "", (v): v is string => typeof v === "string");
  // The first read of the list has been answered (or has failed).
  const [listed, setListed] = useState(given !== undefined);
  const listRef = useRef(list);
  const downloadsRef = useRef(list.downloads);
  // Where each download stands in the list; a patch moves none.
  const [givenPositions] = useState(() => new Map((given ?? []).map((d, i) => [d.id, i])));
  const positions = useRef(givenPositions);
  // Numbers the list reads: a reply older than one already applied is dropped.
  const listReads = useRef(given ? { asked: 1, applied: 1 } : { asked: 0, applied: 0 });
  const onChangeRef = useLatest(onChange);
  // A given list is the first list change, as a first read's answer is.
  useEffect(() => {
    if (given) onChangeRef.current(given);
  }, [given, onChangeRef]);

  // While nobody sees the window (in the tray, minimized, covered by other windows), a progress
  // patch changes the list the window keeps, not the one it shows: nothing is drawn for nobody, and
  // the auto-open of Properties windows still sees every change. The window shows the latest list
  // again once it can be seen.
  //
  // A list after the first is drawn as a transition: React renders it in slices, between which the
  // page draws frames and answers input, so the rows that a burst of links brings every 250 ms never
  // hold the window still. The first list is drawn at once: the window shows once it has one. A
  // progress patch is drawn at once too: it changes a few rows' figures, a short render, which as a
  // transition paid the scheduler's slicing and its tasks on every progress event.
  const held = useRef(false);
  const commit = useCallback((next: ListState, first = false) => {
    listRef.current = next;
    downloadsRef.current = next.downloads;
    held.current = next.patch !== undefined && !pageSeen();
    if (held.current) return;
    if (first || next.patch) setList(next);
    else startTransition(() => setList(next));
  }, []);
  useEffect(() => {
    const shown = () => {
      if (!pageSeen() || !held.current) return;
      held.current = false;
      const { downloads, totals } = listRef.current;
      setList({ downloads, totals });
    };
    return onPageSeenChange(shown);
  }, []);

  const setDownloads = useCallback(
    (downloads: DownloadSnapshot[], first = false) => {
      positions.current = new Map(downloads.map((d, i) => [d.id, i]));
      commit({ downloads, totals: sumTotals(downloads) }, first);
      setSelection((current) => trimSelection(current, downloads));
      onChangeRef.current(downloads);
    },
    [commit, onChangeRef],
  );

  // A list read applied as listRead.ts says: as a patch of the records that changed when none came
  // or went, else as a new list that keeps the unchanged records.
  const applyList = useCallback(
    (changes: ListChanges, initial: boolean) => {
      const { downloads: from, totals } = listRef.current;
      const read = initial ? { to: changes.changed } : applyChanges(from, positions.current, changes);
      if (!read.replaced) {
        setDownloads(read.to, initial);
        return;
      }
      const { to, replaced } = read;
      if (replaced.length) commit({ downloads: to, totals: patchTotals(totals, replaced, to), patch: { from, to, replaced } });
      onChangeRef.current(listRef.current.downloads, replaced.map(([, d]) => d));
    },
    [commit, onChangeRef, setDownloads],
  );

  // The page's first read is the whole list; every later one asks for what changed since the last
  // answer applied. Settles once the reply was applied (or dropped, or shown as an error).
  const revision = useRef(0);
  const loadList = useCallback((): Promise<void> => {
    const read = ++listReads.current.asked;
    const firstRead = first?.list();
    const answer = firstRead
      ? firstRead.then((list): ListChanges => ({ revision: 0, whole: true, changed: list, removed: [] }))
      : backend.listChanges(revision.current);
    return answer.then((changes) => {
      if (read < listReads.current.applied) return;
      const initial = listReads.current.applied === 0;
      listReads.current.applied = read;
      revision.current = changes.revision;
      applyList(changes, initial);
    }, pushError).finally(() => setListed(true));
  }, [pushError, applyList, first]);

  // Snapshots from events (a progress event's, a finished download's) replace those of the same
  // downloads and keep every other one as it was, so rows that did not change keep their identity
  // (and are not drawn again). They remove no download, so the selection stays as it is.
  const patchRows = useCallback(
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
    listGiven: given !== undefined,
    totals: list.totals,
    patch: list.patch,
    downloadsRef,
    positions,
    loadList,
    patchRows,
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
