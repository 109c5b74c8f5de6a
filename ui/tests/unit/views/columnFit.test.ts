import { afterEach, describe, expect, it } from "vitest";
import type { DownloadSnapshot } from "../../../src/backend/types";
import { setLanguage } from "../../../src/i18n";
import { fitWidths, ShapeTally, type ColumnNeeds, type FitColumn } from "../../../src/views/table/columnFit";
import { snapshot } from "../../support/fixtures";

afterEach(() => setLanguage("en"));

const MiB = 1024 * 1024;
const GiB = 1024 * MiB;

const running = snapshot({
  id: 1,
  status: "downloading",
  size: 4.59 * GiB,
  downloaded: 1.46 * GiB,
  speed: 6.4 * MiB,
  eta: 293,
});
const finished = (id: number, size: number) =>
  snapshot({ id, status: "completed", size, downloaded: size, finished_at: "2025-03-0" + (id % 9) + "T10:00:00Z" });

// The shapes of a list, as sets of texts: the size column's figures joined, every status label
// (its icon named), every time left and every date.
function texts(tally: ShapeTally, rows: DownloadSnapshot[], context = "en") {
  const shapes = tally.update(rows, context);
  return {
    shapes,
    size: new Set(shapes.size.map((p) => ("figure" in p ? p.figure : `${p.first}${p.between}${p.second}`))),
    status: new Set(shapes.status.map((s) => [s.icon, s.main, s.sub].filter(Boolean).join(" "))),
    time: new Set(shapes.time),
    date: new Set(shapes.date),
  };
}

const set = (...texts: string[]) => new Set(texts);

describe("the shapes of a list's texts", () => {
  it("of a running row are the widest its texts take while it runs, so its progress changes none", () => {
    const tally = new ShapeTally();
    const first = texts(tally, [running]);
    // Every unit the downloaded figure passes on its way to the total, and every speed.
    expect(first.size).toEqual(set("0000 B / 0.00 GB", "00.00 KB / 0.00 GB", "00.00 MB / 0.00 GB", "00.00 GB / 0.00 GB"));
    for (const label of [
      "000%",
      "000% reconnecting…",
      "000% retry in 00 Sec",
      "000% 0000 B/s",
      "000% 00.00 KB/s",
      "000% 00.00 GB/s",
    ]) {
      expect(first.status).toContain(label);
    }
    expect(first.time).toEqual(set("00 Sec", "00 Min 00 Sec", "00 Hr 00 Min", "—"));

    // Other figures, another unit of speed, another form of time left: the same shapes, the same
    // object.
    for (const patch of [
      { downloaded: 1.9 * GiB, speed: 900 * 1024, eta: 4000 },
      { downloaded: 4.5 * GiB, speed: 12, eta: null },
      { status: "retrying" as const, speed: 0 },
      // The error it waits out takes no room of its own: it is the label's tooltip.
      { status: "retrying" as const, speed: 0, retry_in: 29, retry_error: "server returned HTTP 503 Service Unavailable" },
    ]) {
      expect(tally.update([{ ...running, ...patch }], "en")).toBe(first.shapes);
    }
  });

  it("of rows that differ only in their digits are one shape", () => {
    const tally = new ShapeTally();
    const list = [finished(2, 1.5 * MiB), finished(3, 7.25 * MiB), finished(4, 9.99 * MiB)];
    const { size, status, time, date } = texts(tally, list);
    expect(size).toEqual(set("0.00 MB"));
    expect(status).toEqual(set("Complete"));
    expect(time).toEqual(set("0 Sec"));
    expect(date).toEqual(set("0000/00/00"));
  });

  it("of rows whose figures have more or fewer digits, or another unit, are shapes of their own", () => {
    const tally = new ShapeTally();
    const list = [
      finished(2, 1.5 * MiB),
      finished(3, 150 * MiB),
      finished(4, 1.5 * GiB),
      finished(5, 900),
      snapshot({ id: 6, status: "paused", size: 1000, downloaded: 50 }),
      snapshot({ id: 7, status: "paused", size: 1000, downloaded: 450 }),
      snapshot({ id: 8, status: "paused", size: null, downloaded: 450 }),
      snapshot({ id: 9, status: "queued", queue_id: 1, size: 1000 }),
    ];
    const { size, status } = texts(tally, list);
    expect(size).toEqual(set("0.00 MB", "000 MB", "0.00 GB", "000 B", "00 B / 0000 B", "000 B / 0000 B", "0 B / 0000 B"));
    expect(status).toEqual(set("Complete", "paused Paused · 0%", "paused Paused · 00%", "paused Paused", "queued Queued"));
    setLanguage("fa");
    // Persian dates: months and days of one digit or two.
    const days = ["2025-03-20T10:00:00Z", "2025-04-05T10:00:00Z", "2025-12-25T10:00:00Z"].map((at, i) =>
      snapshot({ id: 20 + i, status: "completed", finished_at: at }),
    );
    expect(texts(tally, days, "fa").date).toEqual(set("۰۰۰۰/۰۰/۰۰", "۰۰۰۰/۰/۰۰", "۰۰۰۰/۰۰/۰"));
  });

  it("follow rows that change, come and go; a failed row's error text takes no room", () => {
    const tally = new ShapeTally();
    const before = texts(tally, [running, finished(2, 20 * 1024)]);
    // The running row finishes, a failed one comes.
    const failed = snapshot({ id: 3, status: "failed", size: 12 * MiB, downloaded: 3 * MiB, error: "server returned HTTP 403" });
    const after = texts(tally, [{ ...running, status: "completed", downloaded: running.size!, speed: 0 }, finished(2, 20 * 1024), failed]);
    expect(after.shapes).not.toBe(before.shapes);
    expect(after.size).toEqual(set("0.00 GB", "00.00 KB", "0.00 MB / 00.00 MB"));
    expect(after.status).toEqual(set("Complete", "Error"));
    expect(after.time).toEqual(set("0 Sec", "—"));
    // Gone again: only the finished row's shapes are left.
    const left = texts(tally, [finished(2, 20 * 1024)]);
    expect(left.size).toEqual(set("00.00 KB"));
    expect(left.status).toEqual(set("Complete"));
  });

  it("of a waiting or paused row are its own words, and a new language takes every text anew", () => {
    const tally = new ShapeTally();
    const list = [
      snapshot({ id: 5, status: "queued", queue_id: null, size: 48 * MiB }),
      snapshot({ id: 6, status: "paused", size: 2000, downloaded: 900 }),
    ];
    expect(texts(tally, list).status).toEqual(set("queued Waiting for a free slot", "paused Paused · 00%"));
    setLanguage("fa");
    const persian = texts(tally, list, "fa");
    expect(persian.status).toEqual(set("queued در انتظار جای خالی", "paused متوقف، ۰۰%"));
    expect(persian.size).toEqual(set("۰ B / ۰۰٫۰۰ MB", "۰۰۰ B / ۰٫۰۰ KB"));
  });
});

describe("fitWidths", () => {
  const needs: ColumnNeeds = {
    size: { pref: 150, min: 150 },
    status: { pref: 130, min: 95 },
    time: { pref: 110, min: 110 },
    date: { pref: 140, min: 105 },
  };
  const all: FitColumn[] = ["size", "status", "time", "date"];

  it.each<[string, FitColumn[], number, Partial<Record<FitColumn, number>>]>([
    // 760 - 530 leaves the name 230, at least its 200: every column on one line.
    ["one line while the name keeps its room", all, 760, { size: 150, status: 130, time: 110, date: 140 }],
    // 730 - 530 = 200 still.
    ["one line with the name at exactly its room", all, 730, { size: 150, status: 130, time: 110, date: 140 }],
    // 700: two lines everywhere leave 240; the status label's line back costs 35 (205 left), the
    // header's then 35 more (170): the status label alone gets one line.
    ["the status label first gets one line again", all, 700, { size: 150, status: 130, time: 110, date: 105 }],
    // 640: 180 with two lines, no room to spare.
    ["two lines where the name is short of room", all, 640, { size: 150, status: 95, time: 110, date: 105 }],
    // A narrow table hides the date: the others share what is left.
    ["only the shown columns", ["size", "status", "time"], 600, { size: 150, status: 130, time: 110 }],
  ])("%s", (_, shown, room, expected) => {
    expect(fitWidths(needs, shown, room, 200)).toEqual(expected);
  });
});
