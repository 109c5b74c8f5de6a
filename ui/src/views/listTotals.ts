import { isActive, type DownloadSnapshot } from "../backend/types";
import { countDownload, emptyCounts, sameCounts, type ListCounts } from "./sidebar/listFilter";
import { emptyStats, localDay, sameStats, statDownload, type DownloadStats } from "./stats/downloadStats";

// The sums over the whole download list that the sidebar, the statistics and the commands read,
// kept beside the list. A new list is summed in one pass. A progress event, which replaces the
// snapshots of the running downloads, takes the replaced snapshots out and puts their successors in,
// so it costs what the running downloads do, however long the history behind them. Each part keeps
// its identity while its figures stay the same, so the parts of the window drawn from it are not
// drawn again.

// A snapshot a progress event replaced, and the one that replaced it.
export type Replacement = readonly [before: DownloadSnapshot, after: DownloadSnapshot];

export interface ListTotals {
  counts: ListCounts;
  stats: DownloadStats;
  // The speed of each active download (bytes per second) and their sum. The sum is taken anew from
  // the few active ones, never adjusted, so no rounding error is left behind when all stop.
  speeds: ReadonlyMap<number, number>;
  totalSpeed: number;
  // The start of the local day that `stats.today` counts.
  day: number;
}

function speedSum(speeds: ReadonlyMap<number, number>): number {
  let sum = 0;
  for (const speed of speeds.values()) sum += speed;
  return sum;
}

export function sumTotals(list: readonly DownloadSnapshot[], now = new Date()): ListTotals {
  const counts = emptyCounts();
  const stats = emptyStats();
  const day = localDay(now);
  const speeds = new Map<number, number>();
  for (const d of list) {
    countDownload(counts, d, 1);
    statDownload(stats, d, 1, day);
    if (isActive(d.status)) speeds.set(d.id, d.speed);
  }
  return { counts, stats, speeds, totalSpeed: speedSum(speeds), day: day.start };
}

// The totals after `replaced`, whose successors make up `list`. On a new day the finished
// downloads are counted again for it, over the whole list.
export function patchTotals(
  totals: ListTotals,
  replaced: readonly Replacement[],
  list: readonly DownloadSnapshot[],
  now = new Date(),
): ListTotals {
  const day = localDay(now);
  if (day.start !== totals.day) return sumTotals(list, now);
  const counts: ListCounts = { ...totals.counts, byCat: new Map(totals.counts.byCat) };
  const stats = { ...totals.stats };
  const speeds = new Map(totals.speeds);
  for (const [before, after] of replaced) {
    countDownload(counts, before, -1);
    countDownload(counts, after, 1);
    statDownload(stats, before, -1, day);
    statDownload(stats, after, 1, day);
    speeds.delete(before.id);
    if (isActive(after.status)) speeds.set(after.id, after.speed);
  }
  return {
    counts: sameCounts(counts, totals.counts) ? totals.counts : counts,
    stats: sameStats(stats, totals.stats) ? totals.stats : stats,
    speeds,
    totalSpeed: speedSum(speeds),
    day: day.start,
  };
}
