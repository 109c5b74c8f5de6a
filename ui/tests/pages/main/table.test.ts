import { describe, expect, it, vi } from "vitest";
import type { DownloadSnapshot } from "../../../src/backend/types";
import { defaultSettings, queue, snapshot } from "../../support/fixtures";
import { harnessForFile } from "../../support/pageHarness";
import { openMain, row, rowNames, selectedNames } from "./mainPage";
import { ok } from "../../support/pageHarness";

// Pages under load answer slowly; these cases drive many gestures each.
vi.setConfig({ testTimeout: 120_000 });

const harness = harnessForFile();

const MiB = 1024 * 1024;

// One row of each kind the table words differently.
const kinds: DownloadSnapshot[] = [
  snapshot({
    id: 1,
    file_name: "done.iso",
    status: "completed",
    size: 184 * MiB,
    downloaded: 184 * MiB,
    category: "Programs",
    finished_at: "2025-02-27T10:04:00Z",
  }),
  snapshot({
    id: 2,
    file_name: "running.zip",
    status: "downloading",
    size: 1000,
    downloaded: 370,
    speed: 1536,
    eta: 75,
    created_at: "2025-03-01T10:00:00Z",
  }),
  snapshot({
    id: 3,
    file_name: "nosize.mp3",
    status: "connecting",
    size: null,
    downloaded: 0,
    category: "Musics",
    created_at: "2025-03-02T10:00:00Z",
  }),
  snapshot({
    id: 4,
    file_name: "again.mp4",
    status: "retrying",
    size: 2000,
    downloaded: 500,
    category: "Videos",
    created_at: "2025-03-03T10:00:00Z",
  }),
  snapshot({
    id: 5,
    file_name: "paused.tar.gz",
    status: "paused",
    size: 2000,
    downloaded: 900,
    created_at: "2025-03-04T10:00:00Z",
  }),
  snapshot({
    id: 6,
    file_name: "broken.pdf",
    status: "failed",
    error: "server returned HTTP 403 Forbidden",
    size: 2000,
    downloaded: 0,
    category: "Documents",
    created_at: "2025-03-05T10:00:00Z",
  }),
  snapshot({
    id: 7,
    file_name: "waiting.apk",
    status: "queued",
    queue_id: null,
    size: null,
    downloaded: 2048,
    category: "APKs",
    created_at: "2025-03-06T10:00:00Z",
  }),
  snapshot({
    id: 8,
    file_name: "inqueue",
    status: "queued",
    queue_id: 1,
    size: 3000,
    downloaded: 0,
    category: "Mine",
    created_at: "2025-03-07T10:00:00Z",
  }),
];

// Per row: size text, status label, percent, time left, speed cell, state cell.
async function cells(p: Awaited<ReturnType<typeof openMain>>, name: string) {
  const r = row(p, name);
  const text = async (selector: string) => ((await r.locator(selector).textContent()) ?? "").trim();
  return {
    size: await text(".sz-full"),
    label: await text(".status .lbl"),
    pct: await text(".status .pct"),
    time: await text("td.col-time"),
    speed: await text(".sp"),
    state: await text(".state"),
  };
}

// Where the two figures of a "done / total" text are painted, each character for itself: "right"
// when every character of the figure lies right of the slash, "left" when every one lies left of
// it, "split" when the figure is torn apart.
async function figureSides(cell: ReturnType<typeof row>) {
  return cell.evaluate((element) => {
    const centres: { char: string; x: number }[] = [];
    const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.textContent ?? "";
      for (let i = 0; i < text.length; i++) {
        const range = document.createRange();
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        const rect = range.getBoundingClientRect();
        centres.push({ char: text[i], x: rect.left + rect.width / 2 });
      }
    }
    const slash = centres.findIndex((c) => c.char === "/");
    const side = (part: typeof centres) => {
      const shown = part.filter((c) => c.char.trim() !== "");
      if (shown.every((c) => c.x > centres[slash].x)) return "right";
      if (shown.every((c) => c.x < centres[slash].x)) return "left";
      return "split";
    };
    return { first: side(centres.slice(0, slash)), second: side(centres.slice(slash + 1)) };
  });
}

describe("the table's words and figures", () => {
  it("in English", async () => {
    const p = await openMain(harness, { list: kinds, queues: [queue({ id: 1, items: [8] })] });
    await expect.poll(() => rowNames(p)).toHaveLength(8);
    const expected: Record<string, Awaited<ReturnType<typeof cells>>> = {
      "done.iso": { size: "184 MB", label: "Complete", pct: "100%", time: "0 Sec", speed: "0 KB/s", state: "Complete" },
      "running.zip": {
        size: "370 B / 1000 B",
        label: "37%1.50 KB/s",
        pct: "37%",
        time: "1 Min 15 Sec",
        speed: "1.50 KB/s",
        state: "Downloading (1.50 KB/s)",
      },
      "nosize.mp3": { size: "Unknown", label: "Connecting…", pct: "—", time: "—", speed: "—", state: "Downloading" },
      "again.mp4": {
        size: "500 B / 1.95 KB",
        label: "25%reconnecting…",
        pct: "25%",
        time: "—",
        speed: "—",
        state: "Downloading",
      },
      "paused.tar.gz": {
        size: "900 B / 1.95 KB",
        label: "Paused · 45%",
        pct: "45%",
        time: "—",
        speed: "0 KB/s",
        state: "Paused",
      },
      "broken.pdf": {
        size: "0 B / 1.95 KB",
        label: "Errorserver returned HTTP 403 Forbidden",
        pct: "0%",
        time: "—",
        speed: "0 KB/s",
        state: "Error",
      },
      "waiting.apk": {
        size: "2.00 KB",
        label: "Waiting for a free slot",
        pct: "—",
        time: "—",
        speed: "0 KB/s",
        state: "Queued",
      },
      inqueue: { size: "0 B / 2.93 KB", label: "Queued", pct: "0%", time: "—", speed: "0 KB/s", state: "Queued" },
    };
    for (const [name, want] of Object.entries(expected))
      expect({ name, ...(await cells(p, name)) }).toEqual({ name, ...want });
    // Texts with no bar under them sit level with the file name: a status label without a bar, and
    // the size and the time left in every row (their cells hold them in boxes of their own).
    const middle = (name: string, selector: string) =>
      row(p, name)
        .locator(selector)
        .evaluate((e) => {
          const text = document.createRange();
          text.selectNodeContents(e);
          const r = text.getBoundingClientRect();
          return (r.top + r.bottom) / 2;
        });
    const level: [string, string][] = [
      ["done.iso", ".status .lbl"],
      ["waiting.apk", ".status .lbl"],
      ["broken.pdf", ".status .lbl"],
      ...["done.iso", "running.zip", "paused.tar.gz"].flatMap((name): [string, string][] => [
        [name, "td.col-size"],
        [name, "td.col-time"],
      ]),
    ];
    for (const [name, selector] of level)
      expect(Math.abs((await middle(name, selector)) - (await middle(name, ".name-cell"))), `${name} ${selector}`).toBeLessThanOrEqual(2);

    // The name cell's lines, the row hooks and the date.
    const done = row(p, "done.iso");
    expect(await done.getAttribute("class")).toBe("row-done");
    expect(await done.getAttribute("data-status")).toBe("completed");
    expect(await done.getAttribute("data-cat")).toBe("programs");
    expect(await done.getAttribute("data-ext")).toBe("iso");
    expect(await done.locator(".name-cell .c").textContent()).toBe("Programs");
    expect(await done.locator(".name-cell .host").textContent()).toBe("example.test");
    expect(await done.locator(".name-cell .of").textContent()).toBe("184 MB of 184 MB");
    expect(await done.locator("td.col-date").textContent()).toBe("2025/02/27");
    expect(await row(p, "again.mp4").getAttribute("data-status")).toBe("downloading");
    expect(await row(p, "again.mp4").getAttribute("class")).toBe("row-live");
    expect(await row(p, "paused.tar.gz").getAttribute("data-ext")).toBe("gz");
    expect(await row(p, "paused.tar.gz").locator(".ext").textContent()).toBe("GZ");
    expect(await row(p, "inqueue").getAttribute("data-ext")).toBe("");
    expect(await row(p, "inqueue").locator(".name-cell .c").textContent()).toBe("Mine");
    expect(await row(p, "waiting.apk").locator(".name-cell .of").textContent()).toBe("2.00 KB");
    expect(await row(p, "broken.pdf").locator(".lbl").getAttribute("class")).toBe("lbl err");
    expect(await row(p, "broken.pdf").locator(".lbl").getAttribute("title")).toBe("server returned HTTP 403 Forbidden");

    // Bars: shown for live and paused rows only, indeterminate while the size is unknown.
    expect(await row(p, "nosize.mp3").locator(".status .bar").getAttribute("class")).toBe("bar indeterminate");
    expect(await row(p, "paused.tar.gz").locator(".status .bar").getAttribute("class")).toBe("bar");
    expect(await row(p, "done.iso").locator(".status .bar").getAttribute("class")).toBe("bar hidden");
    expect(await row(p, "broken.pdf").locator(".status .bar").getAttribute("class")).toBe("bar hidden");
    expect(await p.page.locator("th.col-actions").textContent()).toBe("Total Speed: 1.50 KB/s");
    expect(await p.problems()).toEqual([]);
  });

  it("in Persian", async () => {
    const p = await openMain(harness, {
      settings: { language: "fa" },
      list: kinds,
      queues: [queue({ id: 1, items: [8] })],
    });
    await expect.poll(() => rowNames(p)).toHaveLength(8);
    expect(await cells(p, "done.iso")).toEqual({
      size: "۱۸۴ MB",
      label: "کامل",
      pct: "۱۰۰%",
      time: "۰ ثانیه",
      speed: "۰ KB/s",
      state: "کامل",
    });
    expect(await cells(p, "running.zip")).toEqual({
      size: "۳۷۰ B / ۱۰۰۰ B",
      label: "۳۷%۱٫۵۰ KB/s",
      pct: "۳۷%",
      time: "۱ دقیقه ۱۵ ثانیه",
      speed: "۱٫۵۰ KB/s",
      state: "در حال دانلود (۱٫۵۰ KB/s)",
    });
    // Each figure stays with its unit: in right-to-left text the downloaded amount reads first (on
    // the right of the slash) and the total after it (on the left), neither pulled apart.
    expect(await figureSides(row(p, "running.zip").locator(".sz-full"))).toEqual({ first: "right", second: "left" });
    expect((await cells(p, "waiting.apk")).label).toBe("در انتظار جای خالی");
    expect((await cells(p, "paused.tar.gz")).label).toBe("متوقف، ۴۵%");
    expect((await cells(p, "nosize.mp3")).size).toBe("نامعلوم");
    expect(await row(p, "done.iso").locator(".name-cell .c").textContent()).toBe("برنامه‌ها");
    expect(await row(p, "done.iso").locator("td.col-date").textContent()).toBe(
      new Date("2025-02-27T10:04:00Z").toLocaleDateString("fa-IR"),
    );
    expect(await p.page.locator("th.col-actions").textContent()).toBe("سرعت کل: ۱٫۵۰ KB/s");
    // Nothing on the page shows a Latin digit but names, units and the error text.
    const texts = await p.page.locator(".table tbody td:not(.col-name)").allTextContents();
    expect(texts.join(" ").replace(/server returned HTTP 403 Forbidden/, "")).not.toMatch(/[0-9]/);
    expect(await p.problems()).toEqual([]);
  });

  // A dead link holds its queue for minutes at a time while it waits between tries: the row says
  // what went wrong and when the next try is, counting down with the progress events.
  it("of a row waiting to try again: the error and the next try", async () => {
    const busy = "server returned HTTP 503 Service Unavailable";
    const waiting = snapshot({ id: 1, file_name: "dead.bin", status: "retrying", size: 2000, downloaded: 500, retry_in: 16, retry_error: busy });
    const queuedAgain = snapshot({ id: 2, file_name: "again.bin", status: "queued", queue_id: 1, size: 2000, error: busy });
    for (const [language, labels, later] of [
      ["en", { dead: `25%retry in 16 Sec· ${busy}`, again: `Queued${busy}` }, `25%retry in 15 Sec· ${busy}`],
      ["fa", { dead: `۲۵%دوباره، ۱۶ ثانیه دیگر، ${busy}`, again: `در صف${busy}` }, `۲۵%دوباره، ۱۵ ثانیه دیگر، ${busy}`],
    ] as const) {
      const p = await openMain(harness, { settings: { language }, list: [waiting, queuedAgain], queues: [queue({ id: 1, items: [2] })] });
      await expect.poll(() => rowNames(p)).toHaveLength(2);
      expect((await cells(p, "dead.bin")).label).toBe(labels.dead);
      expect((await cells(p, "again.bin")).label).toBe(labels.again);
      for (const name of ["dead.bin", "again.bin"]) {
        expect(await row(p, name).locator(".lbl").getAttribute("title"), name).toBe(busy);
        expect(await row(p, name).locator(".lbl").getAttribute("class"), name).toBe("lbl");
      }
      await p.emit("vyk://event", { type: "progress", data: [{ ...waiting, retry_in: 15 }] });
      await expect.poll(async () => (await cells(p, "dead.bin")).label).toBe(later);
      // Connected again: its speed, and no reason.
      await p.emit("vyk://event", { type: "progress", data: [{ ...waiting, status: "downloading", speed: 1536, retry_in: null, retry_error: null }] });
      await expect.poll(async () => (await cells(p, "dead.bin")).label).toBe(language === "en" ? "25%1.50 KB/s" : "۲۵%۱٫۵۰ KB/s");
      expect(await row(p, "dead.bin").locator(".lbl").getAttribute("title")).toBe(null);
      expect(await p.problems()).toEqual([]);
    }
  });

  // Rows are drawn again only when what they are handed changes; a change of language changes no
  // snapshot, yet must reach every cell of every kind of row.
  it("follow a change of language in every cell of every row", async () => {
    const words = (p: Awaited<ReturnType<typeof openMain>>) =>
      p.page.locator(".table tbody tr").evaluateAll((rows) =>
        rows.map((r) => {
          const label = (selector: string) => [...r.querySelectorAll(selector)].map((e) => e.getAttribute("aria-label"));
          return {
            check: label("td.col-check .check"),
            category: r.querySelector(".name-cell .c")?.textContent,
            status: r.querySelector(".status .lbl")?.textContent,
            state: r.querySelector("td.col-state")?.textContent,
            time: r.querySelector("td.col-time")?.textContent,
            date: r.querySelector("td.col-date")?.textContent,
            buttons: label("td.col-actions .ra"),
            more: label("td.col-more .more-btn"),
          };
        }),
      );
    const persian = await openMain(harness, { settings: { language: "fa" }, list: kinds });
    await expect.poll(() => rowNames(persian)).toHaveLength(8);
    const expected = await words(persian);
    expect(expected[0].buttons.length).toBeGreaterThan(0);

    const p = await openMain(harness, { list: kinds });
    await expect.poll(() => rowNames(p)).toHaveLength(8);
    expect(await words(p)).not.toEqual(expected);
    await p.setAnswer("get_settings", ok(defaultSettings({ language: "fa" })));
    await p.emit("vyk://settings-changed");
    await expect.poll(() => p.page.locator("html").getAttribute("lang")).toBe("fa");
    await expect.poll(() => words(p)).toEqual(expected);
  });

  it("draws one bar piece per byte range, by bytes from the left, also right to left", async () => {
    const segs = [
      { start: 0, end: 500, pos: 500, durable: 500, active: false },
      { start: 500, end: 1000, pos: 600, durable: 600, active: true },
    ];
    const p = await openMain(harness, {
      settings: { language: "fa" },
      list: [
        snapshot({
          id: 1,
          file_name: "two.bin",
          status: "downloading",
          size: 1000,
          downloaded: 600,
          segments: segs,
          speed: 10,
        }),
        snapshot({
          id: 2,
          file_name: "unknown.bin",
          status: "downloading",
          size: null,
          downloaded: 600,
          segments: segs,
          speed: 10,
        }),
      ],
    });
    const bar = row(p, "two.bin").locator(".status .bar");
    await bar.waitFor();
    expect(await bar.getAttribute("class")).toBe("bar segbar");
    expect(await bar.getAttribute("dir")).toBe("ltr");
    expect(await bar.getAttribute("aria-valuenow")).toBe("60");
    const pieces = await bar.locator("span").evaluateAll((spans) =>
      spans.map((s) => ({
        left: (s as HTMLElement).style.left,
        width: (s as HTMLElement).style.width,
        fill: (s.firstElementChild as HTMLElement).style.transform,
        on: s.firstElementChild!.className,
        x: Math.round(s.getBoundingClientRect().left - s.parentElement!.getBoundingClientRect().left),
      })),
    );
    expect(pieces).toEqual([
      { left: "0%", width: "50%", fill: "scaleX(1)", on: "", x: 0 },
      { left: "50%", width: "50%", fill: "scaleX(0.2)", on: "on", x: 46 },
    ]);
    // The flow under the pieces shows through the done part of each piece and nowhere else: its
    // outline is one rectangle per piece, from the piece's start to its position, in percent of the bar.
    const outline = await bar.locator("i.flow").evaluate((flow) => (flow as HTMLElement).style.clipPath);
    const xs = [...outline.matchAll(/([\d.]+)% ([\d.]+)(?:%|px)?/g)].map((m) => Number(m[1]));
    expect(Array.from({ length: xs.length / 4 }, (_, i) => [xs[4 * i + 1], xs[4 * i + 2]])).toEqual([
      [0, 50],
      [50, 60],
    ]);
    expect(await row(p, "two.bin").locator(".name-cell .n-bar").getAttribute("class")).toBe("n-bar segbar");
    expect(await row(p, "unknown.bin").locator(".status .bar").getAttribute("class")).toBe("bar indeterminate");
    expect(await row(p, "unknown.bin").locator(".status .bar span").count()).toBe(0);
  });
});

describe("sorting", () => {
  const list = [
    snapshot({
      id: 1,
      file_name: "z.txt",
      size: 500,
      status: "completed",
      eta: null,
      created_at: "2025-03-01T00:00:00Z",
      finished_at: "2025-03-09T00:00:00Z",
    }),
    snapshot({
      id: 2,
      file_name: "ä.txt",
      size: null,
      status: "downloading",
      eta: null,
      downloaded: 10,
      created_at: "2025-03-02T00:00:00Z",
    }),
    snapshot({
      id: 3,
      file_name: "B.txt",
      size: 500,
      status: "paused",
      eta: null,
      downloaded: 250,
      created_at: "2025-03-03T00:00:00Z",
    }),
    snapshot({
      id: 4,
      file_name: "a.txt",
      size: 100,
      status: "downloading",
      eta: 30,
      downloaded: 99,
      created_at: "2025-03-04T00:00:00Z",
    }),
    snapshot({
      id: 5,
      file_name: "c.txt",
      size: 100,
      status: "queued",
      eta: null,
      downloaded: 0,
      created_at: "2025-03-05T00:00:00Z",
    }),
  ];

  it("by each column, unknown sizes and missing estimates placed, ties keeping the higher id first", async () => {
    const p = await openMain(harness, { list });
    await expect.poll(() => rowNames(p)).toHaveLength(5);
    const header = (name: string) => p.page.locator(`th.col-${name} button`);
    const sortState = (name: string) => p.page.locator(`th.col-${name}`).getAttribute("aria-sort");

    // The first order: newest first, by finish date else creation date.
    expect(await rowNames(p)).toEqual(["z.txt", "c.txt", "a.txt", "B.txt", "ä.txt"]);
    expect(await sortState("date")).toBe("descending");

    const cases: [string, string, string[]][] = [
      ["size", "ascending", ["ä.txt", "c.txt", "a.txt", "B.txt", "z.txt"]],
      ["size", "descending", ["B.txt", "z.txt", "c.txt", "a.txt", "ä.txt"]],
      // Text in code-unit order, not the locale's: "ä" comes after "z".
      ["name", "ascending", ["a.txt", "B.txt", "c.txt", "z.txt", "ä.txt"]],
      ["time", "ascending", ["z.txt", "a.txt", "c.txt", "B.txt", "ä.txt"]],
      ["time", "descending", ["c.txt", "B.txt", "ä.txt", "a.txt", "z.txt"]],
      ["status", "ascending", ["c.txt", "ä.txt", "B.txt", "a.txt", "z.txt"]],
    ];
    for (const [key, state, order] of cases) {
      await header(key).click();
      expect({ key, state: await sortState(key), order: await rowNames(p) }).toEqual({ key, state, order });
    }
    expect(await sortState("date")).toBe("none");
  });
});

describe("selection", () => {
  const list = Array.from({ length: 6 }, (_, i) =>
    snapshot({
      id: i + 1,
      file_name: `f${i + 1}.bin`,
      status: "completed",
      size: 10,
      downloaded: 10,
      created_at: `2025-03-0${i + 1}T00:00:00Z`,
      finished_at: `2025-03-0${i + 1}T00:00:00Z`,
    }),
  );
  // Newest first: f6 at the top.

  it("by click, Ctrl, Shift, Ctrl+Shift, the check boxes and Ctrl+A", async () => {
    const p = await openMain(harness, { list, settings: { language: "en" } });
    await expect.poll(() => rowNames(p)).toHaveLength(6);
    const click = (name: string, modifiers: ("Control" | "Shift")[] = []) =>
      row(p, name).locator(".name-cell .n").click({ modifiers });
    const footer = p.page.locator(".footer .sel span");

    await click("f2.bin", ["Shift"]);
    expect(await selectedNames(p)).toEqual(["f2.bin"]);
    await click("f4.bin");
    expect(await selectedNames(p)).toEqual(["f4.bin"]);
    await click("f2.bin", ["Control"]);
    expect(await selectedNames(p)).toEqual(["f4.bin", "f2.bin"]);
    await click("f4.bin", ["Control"]);
    expect(await selectedNames(p)).toEqual(["f2.bin"]);
    // The range runs from the topmost selected row, either way round.
    await click("f5.bin", ["Control"]);
    await click("f1.bin", ["Shift"]);
    expect(await selectedNames(p)).toEqual(["f5.bin", "f4.bin", "f3.bin", "f2.bin", "f1.bin"]);
    await click("f3.bin");
    await click("f6.bin", ["Control", "Shift"]);
    expect(await selectedNames(p)).toEqual(["f6.bin", "f5.bin", "f4.bin", "f3.bin"]);
    expect(await footer.textContent()).toBe("4 selected");

    // A row's check box toggles only that row; the header's selects every row or none.
    await row(p, "f1.bin").locator(".check").click();
    expect(await selectedNames(p)).toHaveLength(5);
    await p.page.locator("th.col-check .check").click();
    expect(await selectedNames(p)).toHaveLength(6);
    expect(await p.page.locator(".footer .sel .check").getAttribute("aria-checked")).toBe("true");
    await p.page.locator("th.col-check .check").click();
    expect(await selectedNames(p)).toEqual([]);
    expect(await footer.textContent()).toBe("Select All");

    await p.page.keyboard.press("Control+a");
    expect(await selectedNames(p)).toHaveLength(6);
    // Plain clicks on finished rows open nothing.
    expect(await p.windowsMade()).toEqual([]);
  });

  it("with the search hiding rows: the footer counts the whole selection, Ctrl+A and the footer take the shown rows", async () => {
    const p = await openMain(harness, { list, answers: { theme_css: ok(".tb-search{display:flex}") } });
    await expect.poll(() => rowNames(p)).toHaveLength(6);
    const search = p.page.locator(".tb-search input");
    const footerText = () => p.page.locator(".footer .sel span").textContent();
    const footerCheck = p.page.locator(".footer .sel .check");
    const blur = () => p.page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());

    await p.page.keyboard.press("Control+a");
    await search.fill("f1");
    await expect.poll(() => rowNames(p)).toEqual(["f1.bin"]);
    expect(await footerText()).toBe("6 selected");
    expect(await footerCheck.getAttribute("aria-checked")).toBe("true");
    await footerCheck.click();
    expect(await footerText()).toBe("Select All");
    await footerCheck.click();
    expect(await footerText()).toBe("1 selected");

    // Ctrl+A inside the search box selects its text, not rows.
    await search.fill("");
    await search.press("Control+a");
    expect(await selectedNames(p)).toEqual(["f1.bin"]);
    await search.fill("f2");
    await blur();
    await p.page.keyboard.press("Control+a");
    await search.fill("");
    await expect.poll(() => rowNames(p)).toHaveLength(6);
    expect(await selectedNames(p)).toEqual(["f2.bin"]);
  });
});

describe("a long list", () => {
  // Newest first: "h3000.bin" leads, "h1.bin" ends the list. Every tenth download is paused, the
  // rest finished.
  const COUNT = 3000;
  const list = Array.from({ length: COUNT }, (_, i) => {
    const id = i + 1;
    const at = new Date(Date.UTC(2025, 0, 1) + id * 60_000).toISOString().replace(/\.\d{3}Z$/, "Z");
    return snapshot(
      id % 10 === 0
        ? { id, file_name: `h${id}.bin`, status: "paused", size: 1000, downloaded: 400, created_at: at }
        : { id, file_name: `h${id}.bin`, status: "completed", size: 1000, downloaded: 1000, created_at: at, finished_at: at },
    );
  });
  type P = Awaited<ReturnType<typeof openMain>>;
  const footer = (p: P) => p.page.locator(".footer .sel span").textContent();
  const drawn = (p: P) => p.page.locator(".table tbody tr").count();
  const scrollTo = (p: P, where: "top" | "bottom") =>
    p.page.locator(".table-wrap").evaluate((wrap, end) => {
      wrap.scrollTop = end === "top" ? 0 : wrap.scrollHeight;
    }, where);
  // The element is drawn and lies inside the scrolled view.
  const inView = (element: ReturnType<typeof row>) =>
    element.evaluate((drawn) => {
      const view = drawn.closest(".table-wrap")!.getBoundingClientRect();
      const box = drawn.getBoundingClientRect();
      // Within a pixel: the scrolled position may fall between pixels.
      return box.top >= view.top - 1 && box.bottom <= view.bottom + 1;
    });

  it("draws only the rows near the view, at the right place, and selects across rows not drawn", async () => {
    const p = await openMain(harness, { list });
    await expect.poll(() => rowNames(p).then((names) => names[0])).toBe("h3000.bin");
    expect(await drawn(p)).toBeLessThan(100);
    // The scroll height still holds every row: the end of the list is reached by scrolling.
    await scrollTo(p, "bottom");
    await expect.poll(() => rowNames(p).then((names) => names.at(-1))).toBe("h1.bin");
    await expect.poll(() => inView(row(p, "h1.bin"))).toBe(true);
    expect(await drawn(p)).toBeLessThan(100);

    // Shift+click from the top row to the bottom one takes every row between, drawn or not.
    await scrollTo(p, "top");
    await row(p, "h3000.bin").locator(".name-cell .n").click();
    await scrollTo(p, "bottom");
    await expect.poll(() => inView(row(p, "h1.bin"))).toBe(true);
    await row(p, "h1.bin").locator(".name-cell .n").click({ modifiers: ["Shift"] });
    expect(await footer(p)).toBe(`${COUNT} selected`);
    await row(p, "h2.bin").locator(".name-cell .n").click({ modifiers: ["Control"] });
    expect(await footer(p)).toBe(`${COUNT - 1} selected`);

    // The header check box selects every row of the list, or none; so does Ctrl+A.
    await p.page.locator("th.col-check .check").click();
    expect(await footer(p)).toBe(`${COUNT} selected`);
    await p.page.locator("th.col-check .check").click();
    expect(await footer(p)).toBe("Select All");
    await p.page.keyboard.press("Control+a");
    expect(await footer(p)).toBe(`${COUNT} selected`);
    await p.page.locator("th.col-check .check").click();

    // A progress event reaches a row far down the list once it is drawn.
    await scrollTo(p, "top");
    await p.emit("vyk://event", { type: "progress", data: [{ ...list[9], status: "downloading", downloaded: 900, speed: 10 }] });
    await scrollTo(p, "bottom");
    await expect.poll(() => row(p, "h10.bin").locator(".status .lbl-main").textContent()).toBe("90%");
    expect(await p.problems()).toEqual([]);
  });

  it("keeps the keys: Tab moves through the rows' check boxes, Enter opens the one ticked row", async () => {
    const p = await openMain(harness, { list });
    await expect.poll(() => rowNames(p).then((names) => names[0])).toBe("h3000.bin");
    const box = (name: string) => row(p, name).locator(".col-check .check");

    // Space ticks the focused row's box; Enter then opens that download (a finished one is opened
    // with its program) instead of ticking the box off again.
    await box("h2999.bin").focus();
    await p.page.keyboard.press("Space");
    expect(await selectedNames(p)).toEqual(["h2999.bin"]);
    await p.page.keyboard.press("Enter");
    await expect.poll(() => p.invoked("open_file")).toEqual([{ id: 2999 }]);
    expect(await box("h2999.bin").getAttribute("aria-checked")).toBe("true");

    // Tab walks down the rows past the ones first drawn, also pressed faster than the page draws
    // (a key held down on a slow machine); the focused box is scrolled into view.
    await Promise.all(Array.from({ length: 40 }, () => p.page.keyboard.press("Tab")));
    const focused = () => p.page.evaluate(() => document.activeElement?.closest("tr")?.querySelector(".n")?.textContent);
    await expect.poll(focused).toBe("h2959.bin");
    expect(await inView(box("h2959.bin"))).toBe(true);
    // Shift+Tab walks back up the same way, past rows no longer drawn.
    await Promise.all(Array.from({ length: 30 }, () => p.page.keyboard.press("Shift+Tab")));
    await expect.poll(focused).toBe("h2989.bin");
    expect(await inView(box("h2989.bin"))).toBe(true);
  });

  it("measures the rows a batch of links adds on top: the space held above the drawn rows is theirs", async () => {
    // The narrow layout's cards are taller than the first guess of a row's height, so a drawn row
    // left unmeasured would leave the space above the drawn rows short.
    // All unfinished, so all in the first pane.
    const waiting = list.slice(0, 300).map((d) => ({ ...d, status: "paused" as const, finished_at: null }));
    const p = await openMain(harness, { list: waiting, viewport: { width: 700, height: 640 } });
    const body = p.page.locator(".pane").nth(0).locator(".table tbody");
    await expect.poll(() => rowNames(p).then((names) => names[0])).toBe("h300.bin");
    // The space held above the drawn rows, and the pitch of the drawn rows, once the view has been
    // scrolled down by `rows` rows' pitch.
    const heldAbove = (rows: number) =>
      body.evaluate((body, rows) => {
        const drawn = [...body.querySelectorAll("tr")];
        const pitch = drawn[1].getBoundingClientRect().top - drawn[0].getBoundingClientRect().top;
        let scroller = body.parentElement;
        while (scroller && !["auto", "scroll"].includes(getComputedStyle(scroller).overflowY)) scroller = scroller.parentElement;
        scroller!.scrollTop = rows * pitch;
        return pitch;
      }, rows);
    const measured = () =>
      body.evaluate((body) => {
        const drawn = [...body.querySelectorAll("tr")];
        const pitch = drawn[1].getBoundingClientRect().top - drawn[0].getBoundingClientRect().top;
        const first = Number(drawn[0].dataset.index);
        const above = parseFloat(body.style.getPropertyValue("--pad-top")) || 0;
        return { first: first > 0, off: Math.round(Math.abs(above - first * pitch)) };
      });
    const pitch = await heldAbove(0);
    expect(Math.round(pitch)).not.toBe(59);
    await heldAbove(6);
    await expect.poll(measured).toEqual({ first: true, off: 0 });

    // A batch of 100 links lands on top of the list: the rows it brings into view are drawn and
    // measured in turn.
    const batch = Array.from({ length: 100 }, (_, i) =>
      snapshot({ id: 5000 + i, file_name: `b${i}.bin`, status: "paused", size: 1000, downloaded: 400, created_at: "2026-01-01T00:00:00Z" }),
    );
    await heldAbove(0);
    await p.setAnswer("list_downloads", ok([...waiting, ...batch]));
    await p.emit("vyk://event", { type: "list_changed" });
    await expect.poll(() => rowNames(p).then((names) => names[0].startsWith("b"))).toBe(true);
    await heldAbove(6);
    await expect.poll(measured).toEqual({ first: true, off: 0 });
    expect(await p.problems()).toEqual([]);
  });
});

describe("an empty list", () => {
  type P = Awaited<ReturnType<typeof openMain>>;
  // What the table's place shows after every change of the page: the empty list's message, the
  // table (seen or not) and its drawn rows.
  const watchStates = (p: P) =>
    p.page.evaluate(() => {
      const states: string[] = [];
      (window as unknown as { __states: string[] }).__states = states;
      const note = () => {
        const table = document.querySelector<HTMLElement>(".table-wrap .table");
        const seen = table !== null && getComputedStyle(table).visibility === "visible";
        const state = `${document.querySelector(".table-wrap .empty") ? "message" : "-"} ${seen ? "table" : "-"} ${document.querySelectorAll(".table-wrap tbody tr").length}`;
        if (states.at(-1) !== state) states.push(state);
      };
      note();
      new MutationObserver(note).observe(document.body, { subtree: true, childList: true, attributes: true });
    });
  const states = (p: P) => p.page.evaluate(() => (window as unknown as { __states: string[] }).__states);
  const batch = (from: number, n: number) =>
    Array.from({ length: n }, (_, i) =>
      snapshot({ id: from + i, file_name: `b${from + i}.bin`, status: "queued", size: 20_000, downloaded: 0, created_at: "2026-01-01T00:00:00Z" }),
    );

  it("shows its message alone; the first rows replace it in one step, under the header, and it comes back", async () => {
    const p = await openMain(harness, { list: [] });
    await p.page.locator(".table-wrap .empty").waitFor();
    // The table waits unseen, out of reach of the pointer and the keys, and the message's box
    // neither scrolls nor grows for it.
    expect(await p.page.locator(".table").isVisible()).toBe(false);
    expect(await p.page.locator("th.col-check .check").isVisible()).toBe(false);
    const wrap = () =>
      p.page.locator(".table-wrap").evaluate((w) => ({ across: w.scrollWidth - w.clientWidth, down: w.scrollHeight - w.clientHeight }));
    expect(await wrap()).toEqual({ across: 0, down: 0 });

    await watchStates(p);
    await p.setAnswer("list_downloads", ok(batch(1, 40)));
    await p.emit("vyk://event", { type: "list_changed" });
    await expect.poll(() => rowNames(p).then((names) => names.length)).toBeGreaterThan(5);
    // Never the header without rows, never the message beside rows.
    const seen = await states(p);
    expect(seen[0]).toBe("message - 0");
    expect(seen.slice(1).every((s) => /^- table [1-9]/.test(s))).toBe(true);
    // The first row right under the header, the rest of the list held below the drawn rows.
    const placed = await p.page.locator(".table").evaluate((table) => {
      const head = table.querySelector("thead")!.getBoundingClientRect();
      const first = table.querySelector("tbody tr")!.getBoundingClientRect();
      const spacing = parseFloat(getComputedStyle(table).borderSpacing.split(" ")[1]);
      return { gap: Math.round(first.top - head.bottom - spacing), top: table.querySelector("tbody")!.classList.contains("pad-top") };
    });
    expect(placed).toEqual({ gap: 0, top: false });
    expect((await wrap()).down).toBeGreaterThan(30 * 57);

    // Emptied again (the last download removed), the message is back and the table unseen.
    await p.setAnswer("list_downloads", ok([]));
    await p.emit("vyk://event", { type: "list_changed" });
    await p.page.locator(".table-wrap .empty").waitFor();
    expect(await p.page.locator(".table").isVisible()).toBe(false);
    expect(await wrap()).toEqual({ across: 0, down: 0 });
    expect(await p.problems()).toEqual([]);
  });
});
