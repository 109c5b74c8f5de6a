import { isActive, type DownloadSnapshot, type Settings } from "../../backend/types";
import { formatSpeed } from "../../i18n";
import { zeroSpeed } from "../table/rowText";

export interface DownloadStats {
  items: number;
  active: number;
  conns: number;
  queued: number;
  // Paused only: the statistics count failed downloads apart.
  paused: number;
  failed: number;
  completed: number;
  // Bytes of the downloads that finished on the current local day.
  today: number;
}

// When each finished download finished (ms), read once per snapshot: a long history is counted on
// every progress event, and its finished snapshots stay the same objects between events.
const finishTimes = new WeakMap<DownloadSnapshot, number>();

function finishedAt(d: DownloadSnapshot): number {
  let time = finishTimes.get(d);
  if (time === undefined) {
    time = d.finished_at ? new Date(d.finished_at).getTime() : NaN;
    finishTimes.set(d, time);
  }
  return time;
}

export function emptyStats(): DownloadStats {
  return { items: 0, active: 0, conns: 0, queued: 0, paused: 0, failed: 0, completed: 0, today: 0 };
}

// The current local day, from its first millisecond to the next day's.
export function localDay(now: Date): { start: number; end: number } {
  return {
    start: new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime(),
    end: new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1).getTime(),
  };
}

// Counts one download in (`sign` 1) or out again (-1), `today` by the given day.
export function statDownload(stats: DownloadStats, d: DownloadSnapshot, sign: 1 | -1, day: { start: number; end: number }): void {
  stats.items += sign;
  if (isActive(d.status)) {
    stats.active += sign;
    stats.conns += sign * d.connections;
  }
  if (d.status === "queued") stats.queued += sign;
  if (d.status === "paused") stats.paused += sign;
  if (d.status === "failed") stats.failed += sign;
  if (d.status === "completed") {
    stats.completed += sign;
    const finished = finishedAt(d);
    if (finished >= day.start && finished < day.end) stats.today += sign * (d.size ?? d.downloaded);
  }
}

export function sameStats(a: DownloadStats, b: DownloadStats): boolean {
  return (Object.keys(a) as (keyof DownloadStats)[]).every((key) => a[key] === b[key]);
}

export function downloadStats(list: readonly DownloadSnapshot[], now = new Date()): DownloadStats {
  const stats = emptyStats();
  const day = localDay(now);
  for (const d of list) statDownload(stats, d, 1, day);
  return stats;
}

// How many connections the settings allow at once (0 means the defaults of 1 and 8).
export function connectionCapacity(settings: Pick<Settings, "max_concurrent" | "max_connections"> | undefined): number {
  return Math.max(1, (settings?.max_concurrent || 1) * (settings?.max_connections || 8));
}

export function speedOrZero(bytesPerSecond: number): string {
  return formatSpeed(bytesPerSecond) || zeroSpeed();
}

// "1.50 MB/s" as its number and its unit.
export function splitSpeed(bytesPerSecond: number): { number: string; unit: string } {
  const text = speedOrZero(bytesPerSecond);
  const blank = text.indexOf(" ");
  return { number: text.slice(0, blank), unit: text.slice(blank + 1) };
}
