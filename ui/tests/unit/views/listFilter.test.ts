import { describe, expect, it } from "vitest";
import type { DownloadSnapshot } from "../../../src/backend/types";
import { patchedRows, visibleRows, type ListFilter } from "../../../src/views/sidebar/listFilter";
import type { SortOrder } from "../../../src/views/table/sortDownloads";
import { snapshot } from "../../support/fixtures";

describe("patchedRows: a change of snapshots that moves no row keeps the order without a new sort", () => {
  const list = [
    snapshot({ id: 1, file_name: "b.zip", status: "downloading", size: 100, downloaded: 10, created_at: "2025-03-01T00:00:00Z" }),
    snapshot({ id: 2, file_name: "a.zip", status: "completed", size: 100, downloaded: 100, created_at: "2025-03-02T00:00:00Z" }),
    snapshot({ id: 3, file_name: "c.zip", status: "paused", size: 300, downloaded: 10, created_at: "2025-03-03T00:00:00Z" }),
  ];
  const byDate: SortOrder = { key: "date", dir: -1 };
  const all: ListFilter = { kind: "all" };
  const replace = (patch: Partial<DownloadSnapshot>) => list.map((d) => (d.id === 1 ? { ...d, ...patch } : d));

  it.each<[string, Partial<DownloadSnapshot>, ListFilter, SortOrder, string, boolean]>([
    ["progress under the date order", { downloaded: 50, speed: 9 }, all, byDate, "", true],
    ["progress inside a filter the row stays in", { downloaded: 50 }, { kind: "unfinished" }, byDate, "", true],
    ["progress of a row the filter keeps hidden", { downloaded: 50 }, { kind: "finished" }, byDate, "", true],
    ["progress under the name order, searched", { downloaded: 50 }, all, { key: "name", dir: 1 }, "zip", true],
    ["progress under the status order moves the row", { downloaded: 50 }, all, { key: "status", dir: 1 }, "", false],
    ["a finished download leaves the unfinished filter", { status: "completed", downloaded: 100 }, { kind: "unfinished" }, byDate, "", false],
    ["a new name leaves the search", { file_name: "z.bin" }, all, byDate, "zip", false],
  ])("%s", (_, patch, filter, sort, search, patched) => {
    const shown = visibleRows(list, [], filter, search, sort);
    const next = replace(patch);
    const rowAt = new Map(shown.map((d, i) => [d.id, i]));
    const rows = patchedRows(shown, rowAt, [[list[0], next[0]]], filter, search, sort);
    if (!patched) {
      expect(rows).toBeUndefined();
      return;
    }
    // The same rows as filtering and sorting anew, the changed one as the new snapshot.
    expect(rows).toEqual(visibleRows(next, [], filter, search, sort));
    if (rowAt.has(1)) expect(rows!.find((d) => d.id === 1)).toBe(next[0]);
  });
});
