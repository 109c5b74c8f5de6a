import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it, vi } from "vitest";
import { snapshot } from "../../support/fixtures";
import { harnessForFile, ok } from "../../support/pageHarness";
import { uiDir } from "../../support/paths";
import { openMain, realisticList, realisticQueues, row, rowNames, selectedNames, stopClock } from "./mainPage";

// Pages under load answer slowly; these cases drive many gestures each.
vi.setConfig({ testTimeout: 120_000 });

const harness = harnessForFile();

type P = Awaited<ReturnType<typeof openMain>>;

const navItem = (p: P, label: string) =>
  p.page.locator(".sidebar .nav-item").filter({ has: p.page.locator(".grow").getByText(label, { exact: true }) });

// A theme sheet that reveals the graph and every statistics block with all their parts.
const revealStats =
  ".graph,.graph .g-cards,.ins-strip,.ins-strip *,.ins-stats,.ins-stats *,.ins-panel{display:flex}.graph .g-axis{display:flex}";

function todayAt(hour: number): string {
  const d = new Date();
  d.setHours(hour, 0, 0, 0);
  return d.toISOString();
}

describe("the speed graph and statistics a theme reveals", () => {
  it("start from nothing, follow the total speed and count the list", async () => {
    const yesterday = new Date(Date.now() - 36 * 3600 * 1000).toISOString();
    const MiB = 1024 * 1024;
    const list = [
      snapshot({ id: 1, status: "downloading", speed: 2 * MiB, connections: 20 }),
      snapshot({ id: 2, status: "retrying", speed: 0, connections: 4 }),
      snapshot({ id: 3, status: "failed" }),
      snapshot({ id: 4, status: "paused" }),
      snapshot({ id: 5, status: "queued" }),
      snapshot({ id: 6, status: "completed", size: 3 * MiB, downloaded: 3 * MiB, finished_at: todayAt(1) }),
      snapshot({ id: 7, status: "completed", size: null, downloaded: 1 * MiB, finished_at: todayAt(2) }),
      snapshot({ id: 8, status: "completed", size: 50 * MiB, downloaded: 50 * MiB, finished_at: yesterday }),
    ];
    const p = await openMain(harness, {
      list: [],
      settings: { max_concurrent: 3, max_connections: 16, speed_limit_kib: 512 },
      answers: { theme_css: ok(revealStats) },
    });
    await p.page.locator(".graph").waitFor();
    await stopClock(p);
    // The blocks sample on timers of their own, made when they are built: build them again under
    // the stopped clock (the narrow layout has none).
    await p.page.setViewportSize({ width: 700, height: 641 });
    await expect.poll(() => p.page.locator(".graph").count()).toBe(0);
    await p.page.setViewportSize({ width: 1163, height: 641 });
    await p.page.locator(".graph").waitFor();
    const line = () => p.page.locator(".graph .g-line").getAttribute("d");
    const ys = async () =>
      [...((await line()) ?? "").matchAll(/ (-?[\d.]+)(?= C| L|$)|^M0 ([\d.]+)/g)].map((m) => Number(m[1] ?? m[2]));

    // Nothing yet: a flat line at the bottom, an axis of zeros, a peak of nothing.
    expect((await line())!.startsWith("M0 96 C")).toBe(true);
    expect(new Set(await ys())).toEqual(new Set([96]));
    expect(await p.page.locator(".graph .g-axis span").allTextContents()).toEqual(["0", "0", "0"]);
    expect(await p.page.locator(".g-peak b").textContent()).toBe("0 B/s");
    expect(await p.page.locator(".ins-orbit .o-arc").first().getAttribute("stroke-dasharray")).toBe(
      `${2 * Math.PI * 40 * 0.15} ${2 * Math.PI * 40}`,
    );

    await p.setAnswer("list_downloads", ok(list));
    await p.emit("vyk://event", { type: "list_changed" });
    await expect.poll(() => p.page.locator(".graph .g-stat b").allTextContents()).toEqual(["2.00 MB/s", "2"]);
    // A constant speed fills the 90 seconds and lies flat at the top.
    await p.page.clock.runFor(90_000);
    await expect.poll(async () => new Set(await ys())).toEqual(new Set([8]));
    expect(await p.page.locator(".graph .g-axis span").allTextContents()).toEqual(["2.00 MB/s", "1.00 MB/s", "0"]);
    expect(await p.page.locator(".g-peak b").textContent()).toBe("2.00 MB/s");

    const text = (selector: string) => p.page.locator(selector).textContent();
    expect(await text(".ins-strip .is-active")).toBe("2 Active Downloads");
    expect(await text(".ins-strip .is-next")).toBe("Next In Queue 1");
    expect(await text(".ins-strip .is-free b")).toBe("120 GB");
    expect(await text(".ins-stats .st-items")).toBe("8 items");
    expect(await text(".ins-stats .st-conn b")).toBe("24 / 48");
    expect(await p.page.locator(".ins-stats .st-num b").allTextContents()).toEqual(["24 / 48", "2", "1", "3", "1"]);
    expect(await p.page.locator(".ins-stats .st-word").allTextContents()).toEqual([
      "2 active",
      "1 paused",
      "3 completed",
      "1 failed",
      "1 queued",
    ]);
    expect(await text(".ins-stats .st-sched")).toBe("1 waiting in queues");
    // 48 connections allowed: 32 dots, 24 in use light 16 of them.
    expect(await p.page.locator(".ip-dots i").count()).toBe(32);
    expect(await p.page.locator(".ip-dots i.on").count()).toBe(16);
    expect(await text(".ip-bw .ip-val")).toBe("Limited to 512 KB/s");
    // Today: the finished one of known size and the one of unknown size (by its downloaded bytes).
    expect(await p.page.locator(".ip-today .ip-val").allTextContents()).toEqual(["4.00 MB", "3"]);
    expect(await text(".ip-net .ip-big")).toBe("2.00 MB/s");
  });

  it("draw nothing while the look hides them, and the latest figures once it reveals them", async () => {
    const MiB = 1024 * 1024;
    const live = snapshot({ id: 1, file_name: "live.bin", status: "downloading", speed: MiB, connections: 4 });
    const p = await openMain(harness, { list: [live] });
    await expect.poll(() => rowNames(p)).toEqual(["live.bin"]);
    const blocks = ".graph, .ins-strip, .ins-stats, .ins-panel";
    expect(await p.page.locator(blocks).count()).toBe(4);
    await p.frames();
    await p.page.evaluate((selector) => {
      const w = window as unknown as { blockChanges: number };
      w.blockChanges = 0;
      const observer = new MutationObserver((changes) => (w.blockChanges += changes.length));
      for (const block of document.querySelectorAll(selector)) {
        observer.observe(block, { subtree: true, childList: true, characterData: true, attributes: true });
      }
    }, blocks);
    const speedShown = () => row(p, "live.bin").locator(".status .sub").textContent();
    for (const speed of [3, 5]) {
      await p.emit("vyk://event", { type: "progress", data: [{ ...live, speed: speed * MiB, connections: speed }] });
      await expect.poll(speedShown).toBe(`${speed}.00 MB/s`);
    }
    await p.frames();
    expect(await p.page.evaluate(() => (window as unknown as { blockChanges: number }).blockChanges)).toBe(0);

    const figures = () =>
      p.page.evaluate(() =>
        [".graph .g-now b", ".ins-strip .is-speed b", ".ins-stats .st-total", ".ip-net .ip-big"].map(
          (selector) => document.querySelector(selector)?.textContent,
        ),
      );
    await p.page.addStyleTag({ content: revealStats });
    await expect.poll(figures).toEqual(["5.00 MB/s", "5.00 MB/s", "5.00 MB/s", "5.00 MB/s"]);
    expect(await p.page.locator(".ins-stats .st-conn b").textContent()).toMatch(/^5 \//);
    await p.emit("vyk://event", { type: "progress", data: [{ ...live, speed: 7 * MiB }] });
    await expect.poll(figures).toEqual(["7.00 MB/s", "7.00 MB/s", "7.00 MB/s", "7.00 MB/s"]);
  });

  it("are not built in the narrow layout", async () => {
    const p = await openMain(harness, {
      viewport: { width: 700, height: 640 },
      answers: { theme_css: ok(revealStats) },
    });
    await p.page.locator(".panes").waitFor();
    expect(await p.page.locator(".graph, .ins-strip, .ins-stats, .ins-panel").count()).toBe(0);
  });
});

describe("a window narrower than its look's smallest", () => {
  // The screen keeps the window narrower than the 860 px the built-in looks ask for (an 800 x 600
  // screen, less a panel): the desktop layout stays within the window, and every control of the
  // title bar, the toolbar, the rail and the footer is where a click reaches it.
  const carbon = readFileSync(join(uiDir, "../engine/themes/builtin/carbon/carbon.css"), "utf8");

  it.each([
    [761, "en", "carbon"],
    [761, "fa", "carbon"],
    [761, "en", "classic"],
    [761, "fa", "classic"],
    [800, "en", "carbon"],
    [800, "fa", "carbon"],
  ])("%s px, %s, %s: the page fits and every control is in reach", async (width, language, theme) => {
    const p = await openMain(harness, {
      viewport: { width, height: 540 },
      settings: { language, show_disk_widget: true },
      list: realisticList(),
      queues: realisticQueues(),
      answers: { theme_css: ok(theme === "carbon" ? carbon : "") },
    });
    await p.page.locator(".table tbody tr").first().waitFor();
    // A selection and a running total: the footer's longest label and its speed figure.
    await p.page.keyboard.press("Control+a");
    await p.page.evaluate(() => document.fonts.ready);
    await p.frames();
    const misplaced = await p.page.evaluate(() => {
      const out: string[] = [];
      const name = (e: Element) =>
        `${e.className || e.tagName} "${e.getAttribute("aria-label") ?? e.getAttribute("title") ?? e.textContent?.trim()}"`;
      // The blocks, and what the footer shows: none of it past the window's edges.
      for (const block of document.querySelectorAll(".titlebar, .app-body > *, .footer > *")) {
        const r = block.getBoundingClientRect();
        if (r.width > 0 && (r.left < -0.5 || r.right > innerWidth + 0.5)) out.push(`outside: ${name(block)}`);
      }
      const controls = document.querySelectorAll(
        ".titlebar button, .toolbar button, .toolbar input, .rail button, .footer button, .footer label",
      );
      for (const control of controls) {
        const r = control.getBoundingClientRect();
        // Not part of this look, or moved into the toolbar's overflow menu (whose button counts).
        if (r.width === 0 || r.height === 0 || getComputedStyle(control).visibility === "hidden") continue;
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        if (!hit || !control.contains(hit)) out.push(`out of reach: ${name(control)}`);
      }
      return out;
    });
    expect(misplaced).toEqual([]);
  });
});

describe("the narrow layout", () => {
  const list = [
    snapshot({ id: 1, file_name: "done.zip", status: "completed", finished_at: "2025-03-01T00:00:00Z" }),
    snapshot({ id: 2, file_name: "paused.zip", status: "paused", created_at: "2025-03-02T00:00:00Z" }),
    snapshot({ id: 3, file_name: "running.zip", status: "downloading", created_at: "2025-03-03T00:00:00Z" }),
  ];
  const narrow = { viewport: { width: 700, height: 640 } };

  it("two panes under tabs, a drawer for the sidebar and a bottom bar with More", async () => {
    const p = await openMain(harness, { ...narrow, list });
    await p.page.locator(".panes").waitFor();
    expect(await p.page.locator(".pane-tabs button").allTextContents()).toEqual(["Downloading 2", "Completed 1"]);
    expect(await p.page.locator(".pane").nth(0).locator(".name-cell .n").allTextContents()).toEqual([
      "running.zip",
      "paused.zip",
    ]);
    expect(await p.page.locator(".pane").nth(1).locator(".name-cell .n").allTextContents()).toEqual(["done.zip"]);
    expect(await p.page.locator(".menubar").isVisible()).toBe(false);
    expect(await p.page.locator(".footer").isVisible()).toBe(false);

    // The drawer opens over a scrim, closes on it, on a filter and on Back.
    await p.page.getByRole("button", { name: "Open categories" }).click();
    expect(await p.page.locator(".sidebar").getAttribute("class")).toBe("sidebar open");
    await p.page.locator(".drawer-scrim").click({ position: { x: 600, y: 300 } });
    expect(await p.page.locator(".sidebar").getAttribute("class")).toBe("sidebar");
    await p.page.getByRole("button", { name: "Open categories" }).click();
    await p.page.goBack();
    await expect.poll(() => p.page.locator(".sidebar").getAttribute("class")).toBe("sidebar");
    await p.page.getByRole("button", { name: "Open categories" }).click();
    await navItem(p, "Finished").click();
    expect(await p.page.locator(".sidebar").getAttribute("class")).toBe("sidebar");
    await expect.poll(() => p.page.locator(".pane-strip").evaluate((s) => Math.round(s.scrollLeft))).toBe(700);

    // Only the finished pane has rows under this filter; the other says so, and shows nothing else
    // (its table waits unseen for rows).
    expect(await p.page.locator(".pane").nth(0).innerText()).toBe("Nothing is downloading");

    // A tap with nothing selected opens the row; with a selection it toggles the row.
    await p.page.locator(".pane").nth(1).locator("tbody tr").click();
    expect(await p.invoked("open_file")).toEqual([{ id: 1 }]);
    await p.page.getByRole("button", { name: "Open categories" }).click();
    await navItem(p, "All Downloads").click();

    await p.page.locator(".bottom-bar button", { hasText: "More" }).click();
    await p.page.locator(".menu.sheet").waitFor();
    expect(
      await p.page.locator(".menu.sheet > button .grow, .menu.sheet > .submenu > button .grow").allTextContents(),
    ).toEqual([
      "Stop all",
      "Add batch",
      "Links from a text file…",
      "Queues & Scheduler",
      "Share links",
      "Speed test",
      "Speed Limiter",
      "Options",
      "Language",
      "Changelog",
      "About Vyk",
    ]);
    await p.page.locator(".sheet-scrim").click({ position: { x: 10, y: 10 } });
    expect(await p.page.locator(".menu.sheet").count()).toBe(0);
  });

  it("a long touch press selects the row and opens its menu; a short one does not", async () => {
    const p = await openMain(harness, { ...narrow, list });
    await p.page.locator(".panes").waitFor();
    await stopClock(p);
    const press = (name: string, moveBy = 0) =>
      row(p, name)
        .locator(".name-cell .n")
        .evaluate((el, dx) => {
          const at = { bubbles: true, pointerType: "touch", clientX: 100, clientY: 200, isPrimary: true };
          el.dispatchEvent(new PointerEvent("pointerdown", at));
          if (dx) el.dispatchEvent(new PointerEvent("pointermove", { ...at, clientX: 100 + dx }));
        }, moveBy);
    const lift = (name: string) =>
      row(p, name)
        .locator(".name-cell .n")
        .evaluate((el) => {
          el.dispatchEvent(new PointerEvent("pointerup", { bubbles: true, pointerType: "touch" }));
          el.dispatchEvent(new MouseEvent("click", { bubbles: true }));
        });

    // Moved more than 10 px: no long press.
    await press("paused.zip", 11);
    await p.page.clock.runFor(600);
    expect(await p.page.locator(".menu.sheet").count()).toBe(0);
    await lift("paused.zip");
    // That was a tap with nothing selected: it opened the row (a Properties window).
    await expect.poll(async () => (await p.windowsMade()).map((c) => c[0])).toEqual(["props-2"]);

    await press("running.zip");
    await p.page.clock.runFor(479);
    expect(await p.page.locator(".menu.sheet").count()).toBe(0);
    await p.page.clock.runFor(2);
    await p.page.locator(".menu.sheet").waitFor();
    expect(await selectedNames(p)).toEqual(["running.zip"]);
    // The row menu comes first in the sheet.
    expect(await p.page.locator(".menu.sheet > button .grow").first().textContent()).toBe("Open");
    // The tap that ends the long press does nothing more.
    await lift("running.zip");
    expect(await selectedNames(p)).toEqual(["running.zip"]);
    await p.page.locator(".sheet-scrim").click({ position: { x: 10, y: 10 } });

    // With a selection, a tap toggles.
    await row(p, "paused.zip").locator(".name-cell .n").click();
    expect(await selectedNames(p)).toEqual(["running.zip", "paused.zip"]);
    expect(await rowNames(p)).toHaveLength(3);
    expect(await p.windowsMade()).toHaveLength(1);
  });
});

describe("every tool within reach at every window size", () => {
  const tools = ["resume", "stop", "stop-all", "delete", "options", "queues", "schedule", "share"];
  // The tools a user can reach: those shown whole inside the toolbar, and those the overflow menu
  // offers (by their labels).
  async function reachable(p: P): Promise<string[]> {
    const shown = await p.page.locator(".toolbar").evaluate((bar) => {
      const box = bar.getBoundingClientRect();
      return [...bar.querySelectorAll<HTMLElement>(".tool:not(.tb-over):not(.tb-more)")]
        .filter((tool) => {
          const r = tool.getBoundingClientRect();
          return r.width > 0 && r.left >= box.left && r.right <= box.right;
        })
        .map((tool) => tool.dataset.tool ?? "");
    });
    const more = p.page.locator(".toolbar .tb-more");
    if ((await more.count()) === 0) return shown;
    await more.click();
    const offered = await p.page.locator(".context-menu [role^=menuitem]").allTextContents();
    await p.page.keyboard.press("Escape");
    await expect.poll(() => p.page.locator(".context-menu").count()).toBe(0);
    const titled = await p.page
      .locator(".toolbar .tool.tb-over")
      .evaluateAll((over) => over.map((tool) => [tool.getAttribute("title"), (tool as HTMLElement).dataset.tool]));
    return [...shown, ...titled.filter(([title]) => offered.some((label) => label.includes(title!))).map(([, id]) => id!)];
  }
  const noSidewaysScroll = (p: P) => p.page.locator(".table-wrap").evaluate((wrap) => wrap.scrollWidth <= wrap.clientWidth);
  const list = [
    snapshot({ id: 1, file_name: "a-rather-long-file-name-of-a-finished-download.zip", status: "completed" }),
    snapshot({ id: 2, file_name: "running.iso", status: "downloading", size: 1000, downloaded: 300, speed: 100, eta: 7 }),
  ];

  it.each(["en", "fa"])("shrinking to the minimum size and growing again, in %s", async (language) => {
    const p = await openMain(harness, { list, settings: { language }, viewport: { width: 1600, height: 900 } });
    await p.page.locator(".table tbody tr").first().waitFor();
    const sizes = [
      [1600, 900, "labels"],
      [1163, 641, "labels"],
      [1000, 600, "icons"],
      [860, 540, "more"],
      [1000, 600, "icons"],
      [1600, 900, "labels"],
    ] as const;
    for (const [width, height, expected] of sizes) {
      await p.page.setViewportSize({ width, height });
      // Labels give way to icons before any tool goes into the overflow menu.
      const mode = () =>
        p.page.locator(".toolbar").evaluate((bar) =>
          bar.querySelector(".tb-more") ? "more" : bar.classList.contains("tb-icons") ? "icons" : "labels",
        );
      if (language === "en") await expect.poll(mode, { message: `${width}×${height}` }).toBe(expected);
      await expect.poll(() => reachable(p).then((ids) => [...ids].sort()), { message: `${width}×${height}` }).toEqual([...tools].sort());
      expect(await noSidewaysScroll(p), `${width}×${height}`).toBe(true);
      // The sidebar's last block can be scrolled into the window.
      const quick = p.page.locator(".sidebar .quick");
      await quick.scrollIntoViewIfNeeded();
      const bottom = await quick.evaluate((q) => q.getBoundingClientRect().bottom);
      expect(bottom, `${width}×${height}`).toBeLessThanOrEqual(height);
    }
    // A tool in the overflow menu still works from there.
    await p.page.setViewportSize({ width: 860, height: 540 });
    const schedule = await p.page.locator('.toolbar .tool.tb-over[data-tool="schedule"]').getAttribute("title");
    await p.page.locator(".toolbar .tb-more").click();
    await p.page.locator(".context-menu [role^=menuitem]").filter({ hasText: schedule! }).click();
    await expect.poll(() => p.windowsMade().then((calls) => calls.map((c) => c[0]))).toContain("dlg-queues");
    expect(await p.problems()).toEqual([]);
  });
});
