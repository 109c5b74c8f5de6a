import { afterEach, describe, expect, it } from "vitest";
import { newQueueRecord } from "../../../src/dialogs/queues/queueRecords";
import { releaseDay, releaseNotes } from "../../../src/dialogs/releaseNotes";
import { listEntries, settingsForSave } from "../../../src/dialogs/options/settingsRules";
import { previewAnimation, previewColours } from "../../../src/dialogs/options/themeLook";
import { setLanguage } from "../../../src/i18n/language";
import { APP_VERSION } from "../../../src/version";
import { defaultSettings, queue } from "../../support/fixtures";

afterEach(() => setLanguage("en"));

describe("settings as Apply and Save send them", () => {
  it.each([
    ["limit on: the limit in force is the remembered one", 500, 2048, 2048, 2048],
    ["limit off", 0, 2048, 2048, 0],
    ["a remembered 0 becomes 1", 700, 0, 1, 1],
    ["off with a remembered 0", 0, 0, 1, 0],
  ])("%s", (_, limit, limiter, savedLimiter, savedLimit) => {
    const saved = settingsForSave(defaultSettings({ speed_limit_kib: limit, speed_limiter_kib: limiter }));
    expect([saved.speed_limiter_kib, saved.speed_limit_kib]).toEqual([savedLimiter, savedLimit]);
  });
});

describe("lists typed as text", () => {
  it.each([
    [".mp3, .flac;ogg", true, ["mp3", "flac", "ogg"]],
    ["  mp4   mkv ", true, ["mp4", "mkv"]],
    ["..hidden", true, [".hidden"]],
    ["example.com, .cdn.example.org;", false, ["example.com", ".cdn.example.org"]],
    ["", false, []],
  ])("%j gives %j", (text, dropPoint, list) => {
    expect(listEntries(text, dropPoint)).toEqual(list);
  });
});

describe("theme cards and the animation preview", () => {
  it.each([
    [[], ["#222", "#333", "#888", "#aaa"]],
    [["#101010", "#202020"], ["#101010", "#202020", "#222", "#333"]],
    [["#1", "#2", "#3", "#4", "#5"], ["#1", "#2", "#3", "#4"]],
  ])("swatch %j paints %j", (swatch, colours) => {
    expect(previewColours(swatch)).toEqual(colours);
  });

  it.each([
    ["slow", "scale", "dlg-scale 0.616s var(--ease-spring)"],
    ["normal", "slide", "dlg-slide 0.280s var(--ease-out)"],
    ["fast", "fade", "fade 0.112s var(--ease-out)"],
    ["warp", "wobble", "dlg-scale 0.280s var(--ease-spring)"],
  ])("%s %s plays %s", (speed, style, animation) => {
    expect(previewAnimation(speed, style)).toBe(animation);
  });
});

describe("a new queue", () => {
  it("copies the first queue's limit and timetable, without files, not built in", () => {
    const first = queue({
      id: 1,
      name: "Main",
      builtin: true,
      running: true,
      max_concurrent: 3,
      items: [4, 5],
      last_sync: "2025-01-01T00:00:00Z",
      schedule: { ...queue({ id: 1 }).schedule, enabled: true, start_time: "02:00", days: [true, false, false, false, false, false, true] },
    });
    const made = newQueueRecord(first, "Queue 3");
    expect(made).toEqual({ ...first, id: 0, name: "Queue 3", items: [], builtin: false });
    made.schedule.days[0] = false;
    expect(first.schedule.days[0]).toBe(true);
  });

  it("stands on the record's defaults when there is no queue to copy", () => {
    expect(newQueueRecord(undefined, "Queue 1")).toEqual(queue({ id: 0, name: "Queue 1", max_concurrent: 1 }));
  });
});

describe("release notes", () => {
  it("hold eleven releases with 58 changes, the running version first", () => {
    expect(releaseNotes).toHaveLength(11);
    expect(releaseNotes.flatMap((r) => r.changes)).toHaveLength(58);
    expect(releaseNotes[0].version).toBe(APP_VERSION);
    expect(releaseNotes.at(-1)!.version).toBe("0.1.0");
    for (const release of releaseNotes) {
      expect(release.date).toMatch(/^\d{4}-\d{2}-\d{2}$/);
      expect([release.title.en, release.title.fa].every((t) => t.trim() !== "")).toBe(true);
      expect(release.changes.every((c) => c.en.trim() !== "" && c.fa.trim() !== "")).toBe(true);
    }
  });

  it.each(["Pacific/Kiritimati", "Pacific/Pago_Pago", "UTC"])("name the first of a month as that day in %s", (zone) => {
    const before = process.env.TZ;
    process.env.TZ = zone;
    try {
      expect(releaseDay("2024-05-01")).toBe("May 1, 2024");
    } finally {
      if (before === undefined) delete process.env.TZ;
      else process.env.TZ = before;
    }
  });
});
