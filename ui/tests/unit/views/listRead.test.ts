import { describe, expect, it } from "vitest";
import type { DownloadSnapshot, ListChanges } from "../../../src/backend/types";
import { applyChanges, mergeRead, sameJson } from "../../../src/views/listRead";
import { snapshot } from "../../support/fixtures";

// A list read keeps the records it did not change (so their rows are not drawn again) and is a
// patch when it names the same downloads in the same order. Keeping a record that did change would
// show a stale row until the next read; a patch that misses a change would leave the totals wrong.
describe("mergeRead", () => {
  const have: DownloadSnapshot[] = [
    snapshot({ id: 1, status: "completed", size: 100, downloaded: 100 }),
    snapshot({
      id: 2,
      status: "downloading",
      size: 1000,
      downloaded: 10,
      segments: [{ start: 0, end: 1000, pos: 10, durable: 0, active: true }],
    }),
    snapshot({ id: 3, status: "queued", headers: [["Cookie", "a=1"]] }),
  ];
  const positions = new Map(have.map((d, i) => [d.id, i]));
  // Every record of a read is new, as the bridge parses each answer anew.
  const read = (list: DownloadSnapshot[]) => JSON.parse(JSON.stringify(list)) as DownloadSnapshot[];
  const change = (id: number, patch: Partial<DownloadSnapshot>) =>
    have.map((d) => (d.id === id ? { ...d, ...patch } : d));

  it.each<[string, DownloadSnapshot[], number[] | undefined]>([
    ["nothing changed", have, []],
    ["bytes moved", change(2, { downloaded: 500 }), [2]],
    ["a segment moved", change(2, { segments: [{ start: 0, end: 1000, pos: 20, durable: 0, active: true }] }), [2]],
    ["a header changed", change(3, { headers: [["Cookie", "a=2"]] }), [3]],
    ["a field became null", change(1, { size: null }), [1]],
    ["a download came", [...have, snapshot({ id: 4 })], undefined],
    ["a download went", have.slice(1), undefined],
    ["one replaced another", [have[0], have[1], snapshot({ id: 5 })], undefined],
  ])("%s", (_, list, changed) => {
    const fresh = read(list);
    const { to, replaced } = mergeRead(have, positions, fresh);
    expect(to).toEqual(fresh);
    // Unchanged records are the ones the window had; changed and new ones are the read's.
    to.forEach((d, i) => {
      const old = have.find((h) => h.id === d.id);
      const same = old !== undefined && JSON.stringify(old) === JSON.stringify(d);
      expect(d).toBe(same ? old : fresh[i]);
    });
    expect(replaced?.map(([before, after]) => [before.id, after])).toEqual(
      changed?.map((id) => [id, fresh.find((d) => d.id === id)]),
    );
  });
});

// What changed since the last read, applied to the list the window has: the result must be the
// list the native side has (its order: ascending ids), keep every record that did not change, and
// be a patch exactly when no download came or went.
describe("applyChanges", () => {
  const have: DownloadSnapshot[] = [
    snapshot({ id: 2, status: "completed", size: 100, downloaded: 100 }),
    snapshot({ id: 5, status: "downloading", size: 1000, downloaded: 10 }),
    snapshot({ id: 7, status: "queued" }),
  ];
  const positions = new Map(have.map((d, i) => [d.id, i]));
  const copy = (d: DownloadSnapshot) => JSON.parse(JSON.stringify(d)) as DownloadSnapshot;
  const moved = snapshot({ id: 5, status: "downloading", size: 1000, downloaded: 600 });
  const done = snapshot({ id: 5, status: "completed", size: 1000, downloaded: 1000 });

  it.each<[string, Omit<ListChanges, "revision">, number[], number[] | undefined]>([
    // name, changes, ids of the list after, ids replaced in a patch (undefined: a new list)
    ["nothing changed", { whole: false, changed: [], removed: [] }, [2, 5, 7], []],
    ["a record moved on", { whole: false, changed: [moved], removed: [] }, [2, 5, 7], [5]],
    ["a changed record equal to the one held", { whole: false, changed: [copy(have[2])], removed: [] }, [2, 5, 7], []],
    ["downloads came", { whole: false, changed: [snapshot({ id: 9 }), snapshot({ id: 8 })], removed: [] }, [2, 5, 7, 8, 9], undefined],
    ["one came between others", { whole: false, changed: [snapshot({ id: 3 })], removed: [] }, [2, 3, 5, 7], undefined],
    ["one went", { whole: false, changed: [], removed: [2] }, [5, 7], undefined],
    ["one went that the window never had", { whole: false, changed: [], removed: [4] }, [2, 5, 7], []],
    ["one went, one came, one finished", { whole: false, changed: [done, snapshot({ id: 10 })], removed: [7] }, [2, 5, 10], undefined],
    ["the whole list, one record moved on", { whole: true, changed: [copy(have[0]), moved, copy(have[2])], removed: [] }, [2, 5, 7], [5]],
    ["the whole list, shorter", { whole: true, changed: [copy(have[2])], removed: [] }, [7], undefined],
  ])("%s", (_, changes, ids, replacedIds) => {
    const { to, replaced } = applyChanges(have, positions, { revision: 3, ...changes });
    expect(to.map((d) => d.id)).toEqual(ids);
    const given = new Map(changes.changed.map((d) => [d.id, d]));
    for (const d of to) {
      const old = have.find((h) => h.id === d.id);
      const fresh = given.get(d.id);
      // The record held stays whenever it equals what came; otherwise it is what came.
      if (old && (!fresh || JSON.stringify(old) === JSON.stringify(fresh))) expect(d).toBe(old);
      else expect(d).toEqual(fresh);
    }
    expect(replaced?.map(([before, after]) => [before.id, after.id])).toEqual(replacedIds?.map((id) => [id, id]));
  });
});

describe("sameJson", () => {
  it.each<[unknown, unknown, boolean]>([
    [{ a: [1, { b: null }] }, { a: [1, { b: null }] }, true],
    [{ a: 1, b: 2 }, { b: 2, a: 1 }, true],
    [{ a: 1 }, { a: 1, b: undefined }, false],
    [{ a: null }, { a: 0 }, false],
    [[1, 2], [1, 2, 3], false],
    [[], {}, false],
    ["1", 1, false],
  ])("%j and %j: %s", (a, b, same) => {
    expect(sameJson(a, b)).toBe(same);
  });
});
