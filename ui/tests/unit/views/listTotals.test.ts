import { describe, expect, it } from "vitest";
import type { DownloadSnapshot } from "../../../src/backend/types";
import { patchTotals, sumTotals, type Replacement } from "../../../src/views/listTotals";
import { snapshot } from "../../support/fixtures";

// A progress event's totals, worked out from the snapshots it replaced, must be what summing the
// whole new list gives; a drift here would show wrong counts in the sidebar until the next list.
describe("patchTotals: the totals after a progress event are those of the new list", () => {
  const noon = new Date(2026, 5, 1, 12, 0, 0);
  const earlierToday = new Date(2026, 5, 1, 9, 30, 0).toISOString();
  const list: DownloadSnapshot[] = [
    snapshot({ id: 1, status: "downloading", category: "Videos", speed: 1500.25, connections: 8, downloaded: 10 }),
    snapshot({ id: 2, status: "downloading", category: "Musics", speed: 700.5, connections: 4, downloaded: 20 }),
    snapshot({ id: 3, status: "completed", category: "Videos", size: 4000, finished_at: earlierToday }),
    snapshot({ id: 4, status: "queued", category: "Programs" }),
    snapshot({ id: 5, status: "failed", category: "Programs", error: "HTTP 403" }),
  ];

  const patched = (replaced: Replacement[], now = noon) => {
    const next = list.map((d) => replaced.find(([before]) => before.id === d.id)?.[1] ?? d);
    return { totals: patchTotals(sumTotals(list, noon), replaced, next, now), expected: sumTotals(next, now) };
  };
  const change = (id: number, patch: Partial<DownloadSnapshot>): Replacement => {
    const before = list.find((d) => d.id === id)!;
    return [before, { ...before, ...patch }];
  };

  it.each<[string, Replacement[]]>([
    ["bytes and speed move", [change(1, { downloaded: 60, speed: 99.75 }), change(2, { downloaded: 30 })]],
    ["a download finishes today", [change(1, { status: "completed", finished_at: noon.toISOString(), speed: 0 })]],
    ["a download fails, another is retried", [change(2, { status: "failed", error: "timeout" }), change(5, { status: "retrying" })]],
    ["a download is stopped", [change(2, { status: "paused", speed: 0, connections: 0 })]],
    ["a waiting download starts", [change(4, { status: "connecting", connections: 1 })]],
  ])("%s", (_, replaced) => {
    const { totals, expected } = patched(replaced);
    expect(totals.counts).toEqual(expected.counts);
    expect(totals.stats).toEqual(expected.stats);
    expect(totals.totalSpeed).toBe(expected.totalSpeed);
  });

  it("drops a category whose last download leaves it, and sums the speed of the active ones anew", () => {
    const [before] = list.filter((d) => d.category === "Musics");
    const { totals } = patched([[before, { ...before, category: "Videos", status: "paused", speed: 0 }]]);
    expect(totals.counts.byCat.has("Musics")).toBe(false);
    expect(totals.totalSpeed).toBe(1500.25);
  });

  it("keeps the counts and statistics objects while a progress event changes no figure of theirs", () => {
    const start = sumTotals(list, noon);
    const next = patchTotals(start, [change(1, { downloaded: 70, speed: 10 })], list, noon);
    expect(next.counts).toBe(start.counts);
    expect(next.stats).toBe(start.stats);
    expect(next.totalSpeed).toBe(710.5);
  });

  it("counts today's data again on a new day", () => {
    const tomorrow = new Date(2026, 5, 2, 0, 0, 1);
    const { totals, expected } = patched([change(1, { downloaded: 70 })], tomorrow);
    expect(totals.stats.today).toBe(0);
    expect(totals.stats).toEqual(expected.stats);
  });
});
