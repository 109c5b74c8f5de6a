import { describe, expect, it, vi } from "vitest";
import type { DownloadSnapshot } from "../../../src/backend/types";
import type { RecordedCall } from "../../support/mockBridge";
import { defaultSettings, snapshot } from "../../support/fixtures";
import { fail, harnessForFile, held, ok } from "../../support/pageHarness";
import { playBurst, toastsSeen, watchToasts } from "../../support/burst";
import { mainWindow, openMain, row, rowNames, stopClock } from "./mainPage";

// Pages under load answer slowly; these cases drive many events each.
vi.setConfig({ testTimeout: 120_000 });

const harness = harnessForFile();

type P = Awaited<ReturnType<typeof openMain>>;

const propsWindows = async (p: P) =>
  (await p.windowsMade()).map((c) => c[0] as string).filter((label) => label.startsWith("props-"));

const localizeFor = (language: string, n: number) =>
  language === "fa" ? String(n).replace(/[0-9]/g, (d) => "۰۱۲۳۴۵۶۷۸۹"[Number(d)]) : String(n);

// Reads of the list of either kind: the whole list first, then what changed since the last answer.
const listReads = async (p: P) => (await p.invoked("list_downloads")).length + (await p.invoked("list_changes")).length;

const event = (p: P, type: string, data?: unknown) =>
  p.emit("vyk://event", data === undefined ? { type } : { type, data });

describe("engine events", () => {
  it("progress patches the rows it carries without reading the list again; the others reread", async () => {
    const list = [
      snapshot({ id: 1, file_name: "one.bin", status: "downloading", size: 1000, downloaded: 100, speed: 10 }),
      snapshot({ id: 2, file_name: "two.bin", status: "paused", size: 1000, downloaded: 200 }),
    ];
    const p = await openMain(harness, { list });
    await expect.poll(() => rowNames(p)).toHaveLength(2);
    const pct = (name: string) => row(p, name).locator(".status .pct").textContent();

    await event(p, "progress", [
      { ...list[0], downloaded: 500, speed: 20 },
      snapshot({ id: 99, file_name: "stranger.bin", status: "downloading" }),
    ]);
    await expect.poll(() => pct("one.bin")).toBe("50%");
    expect(await pct("two.bin")).toBe("20%");
    expect(await rowNames(p)).toHaveLength(2);
    expect(await listReads(p)).toBe(1);

    await event(p, "list_changed");
    await event(p, "queues_changed");
    await expect.poll(() => listReads(p)).toBe(2);
    await expect.poll(() => p.invoked("get_queues")).toHaveLength(2);
    // The list as read again replaces the patched rows.
    await expect.poll(() => pct("one.bin")).toBe("10%");

    // The three toasts are read together: the clock stops so that none ages out first.
    await stopClock(p);
    await event(p, "completed", { ...list[0], status: "completed" });
    await event(p, "failed", { ...list[1], status: "failed", error: "disk: no space left on device (os error 28)" });
    await event(p, "queue_finished", { queue_id: 1, action: "none" });
    // Notices that come together are shown together once a second: that second passes here.
    await p.page.clock.runFor(1100);
    await expect
      .poll(() => p.page.locator(".toast").evaluateAll((t) => t.map((x) => `${x.className}: ${x.textContent}`)))
      .toEqual([
        "toast: Download complete: one.bin",
        "toast err: two.bin: disk: no space left on device (os error 28)",
        "toast: Queue finished",
      ]);
    // The reads these events ask for are coalesced: they come once their gap has passed, and a
    // read that was slow (a loaded machine) widens the gap, so the stopped clock is moved on
    // until they have come.
    const readsAfterGaps = async (command: string) => {
      await p.page.clock.runFor(250);
      return (await p.invoked(command)).length;
    };
    await expect.poll(() => readsAfterGaps("disk_space")).toBe(2);
    await expect.poll(() => readsAfterGaps("get_queues")).toBe(3);
  });

  it("reads after the first ask only for what changed since the last answer, and show it", async () => {
    const one = snapshot({ id: 1, file_name: "one.bin", status: "downloading", size: 1000, downloaded: 100 });
    const two = snapshot({ id: 2, file_name: "two.bin", status: "paused" });
    const p = await openMain(harness, { list: [one, two] });
    await expect.poll(() => rowNames(p)).toHaveLength(2);
    const three = snapshot({ id: 3, file_name: "three.bin", status: "queued" });
    const steps: [string, DownloadSnapshot[], string[]][] = [
      ["the first read of what changed", [one, two], ["one.bin", "two.bin"]],
      ["nothing changed", [one, two], ["one.bin", "two.bin"]],
      ["a download came", [one, two, three], ["one.bin", "three.bin", "two.bin"]],
      ["one finished and one was renamed", [{ ...one, status: "completed", downloaded: 1000 }, { ...two, file_name: "deux.bin" }, three], ["deux.bin", "one.bin", "three.bin"]],
      ["one went", [{ ...one, status: "completed", downloaded: 1000 }, three], ["one.bin", "three.bin"]],
      ["one came back among them", [{ ...one, status: "completed", downloaded: 1000 }, two, three], ["one.bin", "three.bin", "two.bin"]],
    ];
    for (const [what, list, names] of steps) {
      await p.setAnswer("list_downloads", ok(list));
      const asked = (await p.invoked("list_changes")).length;
      await event(p, "list_changed");
      await expect.poll(() => p.invoked("list_changes"), { message: what }).toHaveLength(asked + 1);
      await expect.poll(async () => (await rowNames(p)).sort(), { message: what }).toEqual(names);
    }
    await expect.poll(() => row(p, "one.bin").getAttribute("data-status")).toBe("completed");
    // The first read was the whole list; each later one asks from the revision last answered.
    expect(await p.invoked("list_downloads")).toHaveLength(1);
    const since = ((await p.invoked("list_changes")) as { since: number }[]).map((a) => a.since);
    expect(since).toHaveLength(steps.length);
    expect(since[0]).toBe(0);
    for (let i = 1; i < since.length; i++) expect(since[i]).toBeGreaterThan(0);
    // A revision moves on only when the list changed: "nothing changed" is asked from the one
    // before it again.
    expect(since[2]).toBe(since[1]);
    expect(new Set(since.slice(2)).size).toBe(since.length - 2);
  });

  it("failed reads show the native side's text and keep what the window had", async () => {
    const p = await openMain(harness, { list: [snapshot({ id: 1, file_name: "kept.bin" })] });
    await expect.poll(() => rowNames(p)).toEqual(["kept.bin"]);
    await p.setAnswer("list_downloads", fail("state is being saved"));
    await event(p, "list_changed");
    await expect.poll(() => p.page.locator(".toast.err").allTextContents()).toEqual(["state is being saved"]);
    expect(await rowNames(p)).toEqual(["kept.bin"]);
  });
});

describe("failed saves", () => {
  const error = "downloads.json: No space left on device";

  it("show one lasting notice while saves fail, gone once a save goes through", async () => {
    const p = await openMain(harness, {});
    const banner = p.page.locator(".save-banner");
    expect(await banner.count()).toBe(0);
    // Every failed try is reported (about once a second); the notice stays one.
    await event(p, "save_failed", { error });
    await event(p, "save_failed", { error });
    await expect
      .poll(() => banner.allTextContents())
      .toEqual([
        "Downloads and settings cannot be saved (downloads.json: No space left on device). Trying again every second; what changed since is lost if the program is closed now.",
      ]);
    expect(await banner.getAttribute("role")).toBe("alert");
    expect(await p.page.locator(".toast").count()).toBe(0);
    await event(p, "save_recovered");
    await expect.poll(() => banner.count()).toBe(0);
  });

  it("speak the chosen language around the native side's text", async () => {
    const p = await openMain(harness, { settings: { language: "fa" } });
    await event(p, "save_failed", { error });
    await expect
      .poll(() => p.page.locator(".save-banner").allTextContents())
      .toEqual([
        "دانلودها و تنظیمات ذخیره نمی‌شوند (downloads.json: No space left on device). هر ثانیه دوباره تلاش می‌شود؛ اگر برنامه اکنون بسته شود، تغییرات از آن پس از دست می‌رود.",
      ]);
  });
});

describe("toasts", () => {
  it("keep the four newest; a notice lasts 3.5 seconds, an error 7", async () => {
    const p = await openMain(harness, {});
    await stopClock(p);
    // Completions and failures by turns, so that no completion joins another's notice.
    for (const n of [1, 2, 3, 4, 5]) {
      const d = snapshot({ id: n, file_name: `f${n}`, error: "boom" });
      await event(p, n % 2 ? "failed" : "completed", d);
    }
    // The first came alone and was shown at once; the rest came together and are shown together.
    await p.page.clock.runFor(1000);
    const texts = () => p.page.locator(".toast").allTextContents();
    await expect.poll(texts).toEqual(["Download complete: f2", "f3: boom", "Download complete: f4", "f5: boom"]);
    expect(await p.page.locator(".toast-stack").getAttribute("aria-live")).toBe("polite");
    expect(await p.page.locator(".toast").first().getAttribute("dir")).toBe("auto");
    await p.page.clock.runFor(3499);
    expect(await texts()).toHaveLength(4);
    await p.page.clock.runFor(2);
    await expect.poll(texts).toEqual(["f3: boom", "f5: boom"]);
    await p.page.clock.runFor(3498);
    expect(await texts()).toEqual(["f3: boom", "f5: boom"]);
    await p.page.clock.runFor(2);
    await expect.poll(texts).toEqual([]);
  });

  it.each([
    ["en", ["Download complete: a.bin", "3 downloads completed", "c.bin: boom", "Download complete: e.bin"]],
    ["fa", ["دانلود کامل شد: a.bin", "۳ دانلود کامل شد", "c.bin: boom", "دانلود کامل شد: e.bin"]],
  ])("finished downloads in a row count on in one notice (%s)", async (language, shown) => {
    const p = await openMain(harness, { settings: { language } });
    await expect.poll(() => p.page.locator("html").getAttribute("lang")).toBe(language);
    await stopClock(p);
    const texts = () => p.page.locator(".toast").allTextContents();
    await event(p, "completed", snapshot({ id: 1, file_name: "a.bin" }));
    await expect.poll(texts).toEqual(shown.slice(0, 1));
    await event(p, "completed", snapshot({ id: 2, file_name: "b.bin" }));
    await event(p, "completed", snapshot({ id: 3, file_name: "b2.bin" }));
    await p.page.clock.runFor(1000);
    await expect.poll(texts).toEqual(shown.slice(1, 2));
    // A notice that counts is timed from its last change: a while after the first one's 3.5
    // seconds it is still there.
    await p.page.clock.runFor(2000);
    await event(p, "failed", snapshot({ id: 4, file_name: "c.bin", error: "boom" }));
    await event(p, "completed", snapshot({ id: 5, file_name: "e.bin" }));
    await p.page.clock.runFor(1000);
    await expect.poll(texts).toEqual(shown.slice(1));
  });
});

describe("a burst of links", () => {
  // A browser batch of 200 links as the engine reports it: 800 list changes and 200 completions
  // within a second or two.
  const links = 200;
  const template = snapshot({ id: 0, size: 20_000, category: "General" });
  const older = snapshot({ id: 1, file_name: "older.bin", status: "completed", size: 20_000, downloaded: 20_000 });
  // Reads the page may make: the first, one at once when the burst starts, one per 250 ms of it,
  // and the last one after it.
  const bound = (durationMs: number) => 3 + Math.ceil(durationMs / 250);

  it.each([
    ["en", "200 downloads completed", "Complete"],
    ["fa", "۲۰۰ دانلود کامل شد", "کامل"],
  ])("reads the list a bounded number of times and counts the completions in one notice (%s)", async (language, notice, complete) => {
    const p = await openMain(harness, { list: [older], settings: { language } });
    await expect.poll(() => rowNames(p)).toEqual(["older.bin"]);
    await watchToasts(p);
    const { durationMs, events } = await playBurst(p, { links, firstId: 2, stepMs: 5, template, listed: [older] });
    expect(events).toBe(links * 5);

    const all = () => p.page.locator(".sidebar .nav .nav-item.active .count").textContent();
    await expect.poll(all).toBe(localizeFor(language, links + 1));
    await expect.poll(async () => (await toastsSeen(p)).seen.at(-1)).toBe(`toast: ${notice}`);
    expect((await toastsSeen(p)).most).toBe(1);
    // Every row as it ended: the newest first, complete.
    await expect.poll(() => rowNames(p).then((names) => names[0])).toBe(`burst-${links}.bin`);
    expect(await row(p, `burst-${links}.bin`).locator(".status .lbl-main").textContent()).toBe(complete);
    const reads = await listReads(p);
    expect(reads).toBeLessThanOrEqual(bound(durationMs));
    expect((await p.invoked("disk_space")).length).toBeLessThanOrEqual(bound(durationMs));
  });

  it("shows a download's end from the event's record before the list is read again", async () => {
    const running = snapshot({ id: 1, file_name: "running.bin", status: "downloading", size: 1000, downloaded: 400 });
    const p = await openMain(harness, { list: [running] });
    await expect.poll(() => rowNames(p)).toEqual(["running.bin"]);
    await p.setAnswer("list_downloads", held());
    await event(p, "completed", { ...running, status: "completed", downloaded: 1000, speed: 0 });
    await event(p, "list_changed");
    await expect.poll(() => row(p, "running.bin").locator(".status .lbl-main").textContent()).toBe("Complete");
    // The read the events asked for is still out.
    expect((await p.calls()).filter((c) => c.name === "list_changes" && !c.settled)).toHaveLength(1);
  });
});

describe("auto-open of Properties windows", () => {
  const running = snapshot({ id: 1, file_name: "running.bin", status: "downloading" });
  const paused = snapshot({ id: 2, file_name: "paused.bin", status: "paused" });

  it("opens a new download's window once when it becomes active within 8 seconds, never for the first list", async () => {
    const p = await openMain(harness, { list: [running, paused] });
    await expect.poll(() => rowNames(p)).toHaveLength(2);
    await stopClock(p);
    expect(await propsWindows(p)).toEqual([]);

    // Added and connecting at once.
    const added = snapshot({ id: 3, file_name: "added.bin", status: "connecting" });
    await p.setAnswer("list_downloads", ok([running, paused, added]));
    await event(p, "list_changed");
    await expect.poll(() => propsWindows(p)).toEqual(["props-3"]);
    await event(p, "progress", [{ ...added, status: "downloading" }]);

    // Added paused, started only 9 seconds later.
    const late = snapshot({ id: 4, file_name: "late.bin", status: "paused" });
    await p.setAnswer("list_downloads", ok([running, paused, added, late]));
    await event(p, "list_changed");
    // Read at the end of the gap that follows the previous read.
    await p.page.clock.runFor(250);
    await expect.poll(() => rowNames(p)).toHaveLength(4);
    await p.page.clock.runFor(9000);
    await event(p, "progress", [{ ...late, status: "connecting" }]);

    // Started by a queue or the scheduler: no mark.
    await event(p, "progress", [{ ...paused, status: "downloading" }]);
    await expect.poll(() => row(p, "paused.bin").getAttribute("class")).toBe("row-live");
    expect(await propsWindows(p)).toEqual(["props-3"]);
    const options = (await p.windowsMade()).find((c) => c[0] === "props-3")![1] as { title: string; apart?: boolean };
    expect(options.title).toBe("added.bin — Properties");
    // Opened by itself, it loads apart from the main window's page process.
    expect(options.apart).toBe(true);
  });

  it("opens the window of a download the user resumes", async () => {
    const p = await openMain(harness, { list: [running, paused] });
    await expect.poll(() => rowNames(p)).toHaveLength(2);
    await row(p, "paused.bin").locator(".check").click();
    await p.page.locator('.tool[data-tool="resume"]').click();
    expect(await p.invoked("start_downloads")).toEqual([{ ids: [2] }]);
    expect(await propsWindows(p)).toEqual([]);
    await event(p, "progress", [{ ...paused, status: "connecting" }]);
    await expect.poll(() => propsWindows(p)).toEqual(["props-2"]);
  });

  it("a burst of added downloads opens a bounded number of windows", async () => {
    const p = await openMain(harness, { list: [running] });
    await expect.poll(() => rowNames(p)).toHaveLength(1);
    const burst: DownloadSnapshot[] = Array.from({ length: 12 }, (_, i) =>
      snapshot({ id: 10 + i, file_name: `batch-${i}.bin`, status: "connecting" }),
    );
    await p.setAnswer("list_downloads", ok([running, ...burst]));
    await event(p, "list_changed");
    // The list holds the burst once All Downloads counts it (only the rows in view are drawn).
    await expect.poll(() => p.page.locator(".sidebar .nav .nav-item.active .count").textContent()).toBe("13");
    await event(
      p,
      "progress",
      burst.map((d) => ({ ...d, status: "downloading" })),
    );
    await expect.poll(async () => (await propsWindows(p)).length).toBe(3);
    // The rest of the burst does not trickle in afterwards.
    await p.setAnswer("list_downloads", ok([running, ...burst]));
    await event(p, "list_changed");
    await expect.poll(() => listReads(p)).toBe(3);
    expect(await propsWindows(p)).toHaveLength(3);
  });

  it("a Properties window that cannot be made is shown inside the main window", async () => {
    const p = await openMain(harness, { list: [running], createError: "cannot create a web view" });
    await expect.poll(() => rowNames(p)).toHaveLength(1);
    await row(p, "running.bin").click();
    await expect.poll(() => p.page.locator(".toast.err").allTextContents()).toEqual(["cannot create a web view"]);
    await p.page.locator(".overlay .dialog").waitFor();
  });
});

describe("browser links", () => {
  const items = [
    {
      url: "https://a.example/1.zip",
      file_name: "one.zip",
      headers: [["Cookie", "a=1"]],
      referrer: "https://a.example/",
      description: "first",
    },
    { url: "", file_name: null, headers: [], referrer: null, save_dir: "D:\\Here" },
  ];

  it("waiting links get one Add window each once the settings are there; batches are counted", async () => {
    const p = await harness.open(mainWindow({ answers: { take_browser_adds: ok(items), get_settings: held() } }));
    // The window renders once its settings have come, so until then the links wait where they are.
    await expect.poll(() => p.invoked("get_settings")).toHaveLength(1);
    await p.frames();
    expect(await p.windowsMade()).toEqual([]);
    const settingsCall = (await p.calls()).find((c) => c.name === "get_settings")!;
    await p.settle(settingsCall.id, ok(defaultSettings()));

    const requests = async () => {
      const labels = (await p.windowsMade()).map((c) => c[0] as string);
      return Promise.all(labels.map(async (l) => JSON.parse((await p.storageItem(`vyk-dialog:${l}`)) ?? "null")));
    };
    await expect.poll(requests).toEqual([
      {
        kind: "add",
        url: "https://a.example/1.zip",
        fileName: "one.zip",
        referrer: "https://a.example/",
        headers: [["Cookie", "a=1"]],
      },
      { kind: "add", url: "", fileName: null, referrer: null, headers: [], saveDir: "D:\\Here" },
    ]);

    await p.setAnswer(
      "take_browser_adds",
      ok([{ url: "https://b.example/2", file_name: null, headers: [], referrer: null }]),
    );
    await p.emit("vyk://browser-add");
    await expect.poll(async () => (await requests()).length).toBe(3);
    // Opened by themselves, they load apart from the main window's page process.
    expect((await p.windowsMade()).map((c) => (c[1] as { apart?: boolean }).apart)).toEqual([true, true, true]);

    // A toast lives 3.5 s, which a loaded machine can spend between two looks at the page: so the
    // page notes each toast as it appears, with the look it first had.
    await p.page.evaluate(() => {
      const seen = new Map<string, string>();
      (window as unknown as { __vykToastsSeen: Map<string, string> }).__vykToastsSeen = seen;
      new MutationObserver(() => {
        for (const t of document.querySelectorAll(".toast")) {
          if (!seen.has(t.textContent ?? "")) seen.set(t.textContent ?? "", t.className);
        }
      }).observe(document.body, { childList: true, subtree: true, characterData: true });
    });
    await p.emit("vyk://browser-batch", { added: 3, failed: 2 });
    await p.emit("vyk://browser-batch", { added: 0, failed: 2 });
    await p.emit("vyk://browser-batch", { added: 3, failed: 0 });
    await expect
      .poll(() =>
        p.page.evaluate(() =>
          [...(window as unknown as { __vykToastsSeen: Map<string, string> }).__vykToastsSeen].map(
            ([text, className]) => `${className}: ${text}`,
          ),
        ),
      )
      .toEqual([
        "toast: Added 3 links from the browser, 2 failed",
        "toast err: Added 0 links from the browser, 2 failed",
        "toast: Added 3 links from the browser",
      ]);
  });
});

describe("the tray, What's new and settings from elsewhere", () => {
  it("tray: add, start all unfinished, and a settings change rereads settings, disk and list", async () => {
    const list = [
      snapshot({ id: 1, status: "paused" }),
      snapshot({ id: 2, status: "failed" }),
      snapshot({ id: 3, status: "queued" }),
      snapshot({ id: 4, status: "completed" }),
    ];
    const p = await openMain(harness, { list });
    await expect.poll(() => rowNames(p)).toHaveLength(4);
    await p.emit("vyk://tray", "add");
    await p.emit("vyk://tray", "start_all");
    await expect.poll(() => p.invoked("start_downloads")).toEqual([{ ids: [1, 2] }]);
    await expect
      .poll(async () => (await p.windowsMade()).map((c) => String(c[0]).replace(/\d+$/, "*")))
      .toEqual(["dlg-add-*"]);
    await p.emit("vyk://settings-changed");
    await expect
      .poll(async () => [
        (await p.invoked("get_settings")).length,
        (await p.invoked("disk_space")).length,
        await listReads(p),
      ])
      .toEqual([2, 2, 2]);
    // A settings change brings no Properties window along.
    expect(await propsWindows(p)).toEqual([]);
  });

  it("tray: an Add clicked while the window starts opens its Add window once the window is up", async () => {
    // As after the page process ended: the window's page is loaded anew while the user clicks.
    const p = await harness.open(mainWindow({ answers: { get_settings: held() } }));
    await expect.poll(() => p.invoked("get_settings")).toHaveLength(1);
    await p.emit("vyk://tray", "add");
    const settingsCall = (await p.calls()).find((c) => c.name === "get_settings")!;
    await p.settle(settingsCall.id, ok(defaultSettings()));
    await expect
      .poll(async () => (await p.windowsMade()).map((c) => String(c[0]).replace(/\d+$/, "*")))
      .toEqual(["dlg-add-*"]);
    // Asked for by the user, it loads beside the main window's page, ready in the spare window.
    expect(((await p.windowsMade())[0][1] as { apart?: boolean }).apart).toBeUndefined();
  });

  it("What's new opens once per version and the version is stored", async () => {
    const p = await openMain(harness, { settings: { last_seen_version: "" } });
    await expect.poll(() => p.windowsMade()).toHaveLength(1);
    expect((await p.windowsMade())[0][0]).toBe("dlg-changelog");
    await expect.poll(() => p.invoked("save_settings")).toHaveLength(1);
    expect(
      ((await p.invoked("save_settings"))[0] as { settings: { last_seen_version: string } }).settings.last_seen_version,
    ).toBe("0.8.1");
    // Settings read again with the old value (a failed save) do not open it a second time.
    await p.emit("vyk://settings-changed");
    await expect.poll(() => p.invoked("get_settings")).toHaveLength(3);
    expect(await p.windowsMade()).toHaveLength(1);

    const seen = await openMain(harness, { settings: { last_seen_version: "0.8.1" } });
    await expect.poll(() => seen.invoked("set_tray_labels")).toHaveLength(1);
    expect(await seen.windowsMade()).toEqual([]);
    expect(await seen.invoked("save_settings")).toEqual([]);
  });

  it("a reload asked for before the window's own later save does not undo that save", async () => {
    const p = await openMain(harness, {});
    await expect.poll(() => p.invoked("get_settings")).toHaveLength(1);
    await p.setAnswer("get_settings", held());
    await p.emit("vyk://settings-changed");
    await expect.poll(() => p.invoked("get_settings")).toHaveLength(2);
    const reload = (await p.calls()).filter((c) => c.name === "get_settings")[1];

    await p.page.locator(".menubar-menu > button", { hasText: "View" }).click();
    await p.page.locator(".menubar .menu button", { hasText: "Toolbar skin" }).hover();
    await p.page.locator(".menubar .menu button", { hasText: "Pills" }).click();
    expect(await p.page.locator("html").getAttribute("data-skin")).toBe("pill");
    await p.settle(reload.id, ok(defaultSettings({ skin: "default", language: "fa" })));
    await expect.poll(() => p.invoked("get_settings")).toHaveLength(3);
    expect(await p.page.locator("html").getAttribute("data-skin")).toBe("pill");
    expect(await p.page.locator("html").getAttribute("lang")).toBe("en");
    // The reload that the save's own announcement asked for is current, and counts.
    const after = (await p.calls()).filter((c) => c.name === "get_settings")[2];
    await p.settle(after.id, ok(defaultSettings({ skin: "pill", language: "fa" })));
    await expect.poll(() => p.page.locator("html").getAttribute("lang")).toBe("fa");
  });

  it("themes installed elsewhere are announced; their failures shown", async () => {
    const p = await openMain(harness, { settings: { language: "fa" } });
    await expect.poll(() => p.invoked("theme_list")).toHaveLength(1);
    await stopClock(p);
    await p.emit("vyk://theme-installed", { id: "neon", name: "Neon", name_fa: "نئون" });
    await p.emit("vyk://theme-error", "the theme's signature is not valid");
    await expect.poll(() => p.invoked("theme_list")).toHaveLength(2);
    await expect
      .poll(() => p.page.locator(".toast").evaluateAll((t) => t.map((x) => `${x.className}: ${x.textContent}`)))
      .toEqual(["toast: پوسته «نئون» نصب شد", "toast err: the theme's signature is not valid"]);
  });

  it("every link handed over gets its Add window, also when it comes while the last one opens", async () => {
    const p = await openMain(harness, { answers: { take_browser_adds: held() } });
    await expect.poll(() => p.invoked("take_browser_adds")).toHaveLength(1);
    // One take for each announcement; each hands over one folder, the answers a task or two
    // apart as the program's replies come, so that some land between a render and its effect.
    const n = 40;
    for (let i = 1; i < n; i++) await p.emit("vyk://browser-add");
    await expect.poll(() => p.invoked("take_browser_adds")).toHaveLength(n);
    await p.page.evaluate(async () => {
      const mock = (window as unknown as { __vykMock: { calls: RecordedCall[]; settle(id: number, a: unknown): void } }).__vykMock;
      const takes = mock.calls.filter((c) => c.name === "take_browser_adds").map((c) => c.id);
      for (const [i, id] of takes.entries()) {
        const item = { url: "", file_name: null, headers: [], referrer: null, save_dir: `/f/${i}`, window: `dlg-add-req-${i + 1}` };
        mock.settle(id, { value: [item] });
        for (let t = 0; t < i % 3; t++) await new Promise((r) => setTimeout(r, 0));
      }
    });
    const labels = Array.from({ length: n }, (_, i) => `dlg-add-req-${i + 1}`);
    await expect.poll(async () => (await p.windowsMade()).map((c) => c[0])).toEqual(labels);
  });

  it("a folder the file manager handed over and the program refused is shown with the reason", async () => {
    const p = await openMain(harness);
    await expect.poll(() => p.invoked("take_browser_adds")).toHaveLength(1);
    await stopClock(p);
    const refusal =
      'cannot use the folder "/home/u/a\\nb": its name holds a line break, a tab or another control character';
    await p.emit("vyk://browser-refused", refusal);
    await expect
      .poll(() => p.page.locator(".toast").evaluateAll((t) => t.map((x) => `${x.className}: ${x.textContent}`)))
      .toEqual([`toast err: ${refusal}`]);
    // Nothing waits to be taken.
    expect(await p.invoked("take_browser_adds")).toHaveLength(1);
  });
});
