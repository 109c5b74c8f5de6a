import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it, vi } from "vitest";
import { queue, snapshot } from "../../support/fixtures";
import { fail, harnessForFile, ok } from "../../support/pageHarness";
import { uiDir } from "../../support/paths";
import { openMain, row, rowNames, selectedNames } from "./mainPage";

// Pages under load answer slowly; these cases drive many gestures each.
vi.setConfig({ testTimeout: 120_000 });

const harness = harnessForFile();

// Newest first: running, paused, queued (in a queue), done-2, done-1.
const list = [
  snapshot({
    id: 1,
    file_name: "done-1.zip",
    status: "completed",
    size: 10,
    downloaded: 10,
    finished_at: "2025-03-01T00:00:00Z",
  }),
  snapshot({
    id: 2,
    file_name: "done-2.zip",
    status: "completed",
    size: 10,
    downloaded: 10,
    finished_at: "2025-03-02T00:00:00Z",
  }),
  snapshot({ id: 3, file_name: "queued.zip", status: "queued", queue_id: 7, created_at: "2025-03-03T00:00:00Z" }),
  snapshot({ id: 4, file_name: "paused.zip", status: "paused", created_at: "2025-03-04T00:00:00Z" }),
  snapshot({ id: 5, file_name: "running.zip", status: "downloading", speed: 100, created_at: "2025-03-05T00:00:00Z" }),
];
const queues = [queue({ id: 7, name: "Main queue", items: [3] }), queue({ id: 8, name: "Night queue" })];

type P = Awaited<ReturnType<typeof openMain>>;

// The open context menu's items: label and whether each can be used.
async function menuItems(p: P): Promise<string[]> {
  const items = p.page.locator(".context-menu > button, .context-menu > .submenu > button");
  return items.evaluateAll((buttons) =>
    buttons.map((b) => `${b.querySelector(".grow")?.textContent}${(b as HTMLButtonElement).disabled ? " (off)" : ""}`),
  );
}

// The menu item whose label is exactly this text, in the menu or one of its sub-menus.
const menuItem = (p: P, label: string) =>
  p.page.locator(".menu-owner button").filter({ has: p.page.locator(".grow").getByText(label, { exact: true }) });

// A right click at a page position, as the pointer would make it there.
function contextMenuAt(p: P, name: string, x: number, y: number) {
  return row(p, name)
    .locator(".name-cell .n")
    .evaluate(
      (el, [cx, cy]) =>
        el.dispatchEvent(
          new MouseEvent("contextmenu", { bubbles: true, cancelable: true, button: 2, clientX: cx, clientY: cy }),
        ),
      [x, y],
    );
}

// The row menu of a paused download that is in no queue.
const PAUSED_MENU = [
  "Open (off)",
  "Open folder",
  "Move/Rename",
  "Redownload",
  "Resume Download",
  "Stop Download (off)",
  "Refresh Download Address",
  "Add to queue",
  "Delete from Queue (off)",
  "Delete",
  "Properties",
];

describe("the row menu", () => {
  it("follows the selection the right click made and enables what applies", async () => {
    const p = await openMain(harness, { list, queues });
    await expect.poll(() => rowNames(p)).toHaveLength(5);
    for (const name of ["done-1.zip", "done-2.zip", "paused.zip"]) await row(p, name).locator(".check").click();

    // A right click on an unselected row makes it the selection.
    await row(p, "running.zip").click({ button: "right" });
    expect(await selectedNames(p)).toEqual(["running.zip"]);
    expect(await menuItems(p)).toEqual([
      "Open (off)",
      "Open folder",
      "Move/Rename (off)",
      "Redownload (off)",
      "Resume Download (off)",
      "Stop Download",
      "Refresh Download Address (off)",
      "Add to queue",
      "Delete from Queue (off)",
      "Delete",
      "Properties",
    ]);
    await p.page.keyboard.press("Escape");
    await expect.poll(() => p.page.locator(".context-menu").count()).toBe(0);

    // On a selected row the selection stays: more than one selected turns the single-row items off.
    await row(p, "queued.zip").locator(".check").click();
    await row(p, "done-2.zip").locator(".check").click();
    await row(p, "done-2.zip").click({ button: "right" });
    expect(await selectedNames(p)).toEqual(["running.zip", "queued.zip", "done-2.zip"]);
    expect(await menuItems(p)).toEqual([
      "Open (off)",
      "Open folder (off)",
      "Move/Rename (off)",
      "Redownload (off)",
      "Resume Download",
      "Stop Download",
      "Refresh Download Address (off)",
      "Add to queue",
      "Delete from Queue",
      "Delete",
      "Properties (off)",
    ]);
    // The click that opened the menu did not close it; a press outside does.
    await p.page.locator(".titlebar .drag").click();
    await expect.poll(() => p.page.locator(".context-menu").count()).toBe(0);

    await row(p, "paused.zip").click({ button: "right" });
    expect(await menuItems(p)).toEqual(PAUSED_MENU);
    expect(await p.problems()).toEqual([]);
  });

  it("runs its commands on the row or the selection, and shows their failures", async () => {
    const p = await openMain(harness, {
      list,
      queues,
      answers: { redownload: fail("stop the download first") },
    });
    await expect.poll(() => rowNames(p)).toHaveLength(5);
    const open = async (name: string) => {
      await row(p, name).click({ button: "right" });
      await p.page.locator(".context-menu").waitFor();
    };

    await open("done-1.zip");
    await menuItem(p, "Open folder").click();
    await open("done-1.zip");
    await menuItem(p, "Open").click();
    await open("paused.zip");
    await menuItem(p, "Redownload").click();
    await expect.poll(() => p.page.locator(".toast.err").allTextContents()).toEqual(["stop the download first"]);

    await row(p, "done-1.zip").locator(".check").click();
    await open("paused.zip");
    await menuItem(p, "Add to queue").hover();
    await menuItem(p, "Night queue").click();
    await expect.poll(() => p.page.locator(".context-menu").count()).toBe(0);
    await open("paused.zip");
    await menuItem(p, "Resume Download").click();

    expect(await p.invoked("open_folder")).toEqual([{ id: 1 }]);
    expect(await p.invoked("open_file")).toEqual([{ id: 1 }]);
    expect(await p.invoked("redownload")).toEqual([{ id: 4 }]);
    expect(await p.invoked("set_queue")).toEqual([{ ids: [1, 4], queueId: 8 }]);
    // Only the unfinished of the selection start.
    expect(await p.invoked("start_downloads")).toEqual([{ ids: [4] }]);

    await row(p, "queued.zip").click({ button: "right" });
    await menuItem(p, "Delete from Queue").click();
    await row(p, "queued.zip").click({ button: "right" });
    await menuItem(p, "Move/Rename").click();
    await row(p, "queued.zip").click({ button: "right" });
    await menuItem(p, "Delete").click();
    expect((await p.invoked("set_queue")).at(-1)).toEqual({ ids: [3], queueId: null });
    await expect.poll(async () => (await p.windowsMade()).map((c) => c[0])).toEqual(["dlg-move", "dlg-delete"]);
    const created = await p.windowsMade();
    expect((created[1][1] as { title: string }).title).toBe("Veltrix Download Manager");
  });

  it("stays 8 px inside the page", async () => {
    const p = await openMain(harness, { list, queues });
    await expect.poll(() => rowNames(p)).toHaveLength(5);
    // The laid-out box, without the opening animation's transform.
    const box = () =>
      p.page
        .locator(".context-menu")
        .evaluate((m: HTMLElement) => ({
          x: m.offsetLeft,
          y: m.offsetTop,
          width: m.offsetWidth,
          height: m.offsetHeight,
        }));

    await contextMenuAt(p, "done-1.zip", 0, 0);
    await expect.poll(box).toMatchObject({ x: 8, y: 8 });
    await p.page.keyboard.press("Escape");
    await contextMenuAt(p, "done-1.zip", 1160, 640);
    await expect
      .poll(async () => {
        const b = await box();
        return [b.x + b.width, b.y + b.height];
      })
      .toEqual([1163 - 8, 641 - 8]);
  });

  // A placed box taken out of the page makes the engine draw the whole window again; one taken out
  // of a placed box that stays costs only its own area (menus.css).
  it("is drawn in the window's menu layer, which stays in the page when it closes", async () => {
    const p = await openMain(harness, { list, queues });
    await expect.poll(() => rowNames(p)).toHaveLength(5);
    await contextMenuAt(p, "done-1.zip", 300, 200);
    await p.page.locator(".menu-host .context-menu").waitFor();
    await p.page.keyboard.press("Escape");
    await p.page.locator(".context-menu").waitFor({ state: "detached" });
    expect(await p.page.locator(".app > .menu-host").count()).toBe(1);
  });
});

describe("row gestures", () => {
  it("double click and Enter open a finished file or the Properties window; a plain click opens it for unfinished rows", async () => {
    const p = await openMain(harness, { list, queues });
    await expect.poll(() => rowNames(p)).toHaveLength(5);
    await row(p, "done-2.zip").dblclick();
    expect(await p.invoked("open_file")).toEqual([{ id: 2 }]);
    // Two quick clicks on a check box toggle it twice and open nothing.
    await row(p, "done-1.zip").locator(".check").dblclick();
    expect(await p.invoked("open_file")).toEqual([{ id: 2 }]);
    // A completed row's plain click only selects it.
    expect(await p.windowsMade()).toEqual([]);

    await row(p, "paused.zip").click();
    await expect.poll(() => p.windowsMade()).toHaveLength(1);
    const [label, options] = (await p.windowsMade())[0] as [string, { url: string; title: string; apart?: boolean }];
    expect([label, options.url, options.title]).toEqual(["props-4", "index.html?props=4", "paused.zip — Properties"]);
    // Opened at the user's click, it comes up in the page process that has a page waiting.
    expect(options.apart).toBeUndefined();

    await row(p, "done-1.zip").click();
    await p.page.keyboard.press("Enter");
    expect(await p.invoked("open_file")).toEqual([{ id: 2 }, { id: 1 }]);
    // Enter with two selected does nothing.
    await row(p, "done-2.zip").click({ modifiers: ["Control"] });
    await p.page.keyboard.press("Enter");
    expect(await p.invoked("open_file")).toHaveLength(2);
  });

  it("dragging a finished row drags the selection's finished files, or the row alone", async () => {
    const p = await openMain(harness, {
      list,
      queues,
      answers: { drag_out: [{ when: { ids: [1] }, error: "no finished file to drag" }, { value: null }] },
    });
    await expect.poll(() => rowNames(p)).toHaveLength(5);
    expect(await row(p, "done-1.zip").getAttribute("draggable")).toBe("true");
    expect(await row(p, "paused.zip").getAttribute("draggable")).toBeNull();
    for (const name of ["done-2.zip", "paused.zip", "done-1.zip"]) await row(p, name).locator(".check").click();
    await row(p, "done-2.zip").dispatchEvent("dragstart");
    await row(p, "done-2.zip").locator(".check").click();
    await row(p, "done-2.zip").dispatchEvent("dragstart");
    await row(p, "done-1.zip").locator(".check").click();
    await row(p, "done-1.zip").dispatchEvent("dragstart");
    expect(await p.invoked("drag_out")).toEqual([{ ids: [2, 1] }, { ids: [2] }, { ids: [1] }]);
    await expect.poll(() => p.page.locator(".toast.err").allTextContents()).toEqual(["no finished file to drag"]);
  });

  it("row buttons (when a theme shows them) act on their row without selecting it", async () => {
    const reveal =
      ".table .col-actions,.table .col-more{display:table-cell}.table col.c-actions,.table col.c-more{display:table-column}";
    const p = await openMain(harness, { list, queues, answers: { theme_css: ok(reveal) } });
    await expect.poll(() => rowNames(p)).toHaveLength(5);
    const buttons = (name: string) =>
      row(p, name)
        .locator(".row-actions button")
        .evaluateAll((b) => b.map((x) => x.getAttribute("aria-label")));
    expect(await buttons("running.zip")).toEqual(["Stop", "Delete", "Properties"]);
    expect(await buttons("paused.zip")).toEqual(["Resume", "Delete"]);
    expect(await buttons("queued.zip")).toEqual(["Resume"]);
    expect(await buttons("done-1.zip")).toEqual(["Open folder", "Open"]);

    await row(p, "running.zip").locator(".ra-pause").click();
    await row(p, "paused.zip").locator(".ra-resume").click();
    await row(p, "done-1.zip").locator(".ra-folder").dblclick();
    expect(await p.invoked("pause_downloads")).toEqual([{ ids: [5] }]);
    expect(await p.invoked("start_downloads")).toEqual([{ ids: [4] }]);
    expect(await p.invoked("open_folder")).toEqual([{ id: 1 }, { id: 1 }]);
    expect(await selectedNames(p)).toEqual([]);
    expect(await p.invoked("open_file")).toEqual([]);

    // The More button selects its row and opens the row menu.
    await row(p, "paused.zip").locator(".more-btn").click();
    expect(await selectedNames(p)).toEqual(["paused.zip"]);
    await p.page.locator(".context-menu").waitFor();
  });

  // A progress event redraws only what it changed in a row; the buttons it leaves drawn still act on
  // the row as the latest event left it.
  it("row buttons and More act on their row as the latest event left it", async () => {
    const reveal =
      ".table .col-actions,.table .col-more{display:table-cell}.table col.c-actions,.table col.c-more{display:table-column}";
    const p = await openMain(harness, { list, queues, answers: { theme_css: ok(reveal) } });
    await expect.poll(() => rowNames(p)).toHaveLength(5);
    const buttons = () =>
      row(p, "running.zip")
        .locator(".row-actions button")
        .evaluateAll((b) => b.map((x) => x.getAttribute("aria-label")));
    expect(await buttons()).toEqual(["Stop", "Delete", "Properties"]);

    await p.emit("vyk://event", { type: "progress", data: [{ ...list[4], speed: 200 }] });
    await p.emit("vyk://event", { type: "progress", data: [{ ...list[4], status: "paused", speed: 0 }] });
    await expect.poll(buttons).toEqual(["Resume", "Delete"]);
    await row(p, "running.zip").locator(".ra-resume").click();
    expect(await p.invoked("start_downloads")).toEqual([{ ids: [5] }]);

    await row(p, "running.zip").locator(".more-btn").click();
    expect(await selectedNames(p)).toEqual(["running.zip"]);
    expect(await menuItems(p)).toEqual(PAUSED_MENU);
    expect(await p.problems()).toEqual([]);
  });
});

describe("the queue sub-menu of the row menu", () => {
  const carbon = readFileSync(join(uiDir, "../engine/themes/builtin/carbon/carbon.css"), "utf8");
  // Enough rows to fill the table, so the lowest one shown stands near the window's bottom edge.
  const many = Array.from({ length: 14 }, (_, i) =>
    snapshot({ id: i + 1, file_name: `file-${i + 1}.zip`, status: "paused", created_at: `2025-03-${10 + i}T00:00:00Z` }),
  );
  type Box = { left: number; top: number; right: number; bottom: number };
  // Where a menu stands once its opening animation (a small shift and scale) has ended.
  const boxOf = (p: P, selector: string) =>
    p.page.locator(selector).evaluate(async (e): Promise<Box> => {
      await Promise.all(e.getAnimations().map((a) => a.finished));
      const r = e.getBoundingClientRect();
      return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    });

  // Where a sub-menu arrow points as drawn: the chevron's own direction, mirrored by a transform.
  const arrowPoints = (arrow: ReturnType<P["page"]["locator"]>) =>
    arrow.evaluate((svg) => {
      const right = svg.classList.contains("tabler-icon-chevron-right");
      if (!right && !svg.classList.contains("tabler-icon-chevron-left")) return "no arrow";
      const mirrored = new DOMMatrix(getComputedStyle(svg).transform).a < 0;
      return right !== mirrored ? "right" : "left";
    });

  // Language, theme, where the right click is made ("start": near the side the text starts from,
  // "end": near the side it runs towards) and on which side of the menu the sub-menu must open.
  it.each([
    ["en", "classic", "start", "right"],
    ["en", "carbon", "start", "right"],
    ["en", "carbon", "end", "left"],
    ["fa", "classic", "start", "left"],
    ["fa", "carbon", "start", "left"],
    ["fa", "carbon", "end", "right"],
  ])("%s, %s, opened at the %s of a row low in the table: beside the menu on the %s, inside the window", async (language, theme, at, side) => {
    const p = await openMain(harness, {
      settings: { language },
      list: many,
      queues,
      answers: { theme_css: ok(theme === "carbon" ? carbon : "") },
    });
    await expect.poll(() => p.page.locator(".table tbody tr").count()).toBeGreaterThan(6);
    // The lowest row wholly in view, right-clicked with the mouse near one of its ends.
    const wrap = await boxOf(p, ".table-wrap");
    const target = await p.page.locator(".table tbody tr").evaluateAll((rows, bottom) => {
      const inView = rows.filter((r) => r.getBoundingClientRect().bottom <= bottom);
      const r = inView[inView.length - 1].getBoundingClientRect();
      return { left: r.left, right: r.right, y: r.top + r.height / 2 };
    }, wrap.bottom);
    expect(target.y).toBeGreaterThan(480);
    const ltr = language === "en";
    const nearRight = (at === "end") === ltr;
    await p.page.mouse.click(nearRight ? target.right - 30 : target.left + 60, target.y, { button: "right" });
    await p.page.locator(".context-menu").waitFor();

    // The menu was moved up to stay whole inside the window.
    const page = { width: 1163, height: 641 };
    const menu = await boxOf(p, ".context-menu");
    expect(menu.top).toBeGreaterThanOrEqual(8);
    expect(menu.bottom).toBeLessThanOrEqual(page.height - 8);
    expect(await p.page.locator(".context-menu").evaluate((m) => m.scrollWidth <= m.clientWidth)).toBe(true);

    // "Add to queue", the row menu's one sub-menu, in either language.
    await p.page.locator(".context-menu .submenu > button").hover();
    const sub = p.page.locator(".menu.placed");
    await sub.waitFor();
    const box = await boxOf(p, ".menu.placed");
    expect(box.left).toBeGreaterThanOrEqual(8);
    expect(box.right).toBeLessThanOrEqual(page.width - 8);
    expect(box.top).toBeGreaterThanOrEqual(8);
    expect(box.bottom).toBeLessThanOrEqual(page.height - 8);
    // Beside the menu, reaching over its edge by a few pixels only, and level with its item.
    if (side === "right") expect(box.left).toBeGreaterThan(menu.right - 10);
    else expect(box.right).toBeLessThan(menu.left + 10);
    // Its item's arrow points where it opened.
    expect(await arrowPoints(p.page.locator(".context-menu .submenu > button > svg").last())).toBe(side);
    const item = await boxOf(p, ".context-menu .submenu");
    expect(box.top).toBeLessThanOrEqual(item.top);
    expect(box.bottom).toBeGreaterThanOrEqual(item.bottom);
    // A hit test where the queue is drawn finds it, not the table behind.
    const night = menuItem(p, "Night queue");
    const hit = await night.evaluate((button) => {
      const r = button.getBoundingClientRect();
      return button.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
    });
    expect(hit).toBe(true);

    const [name] = await selectedNames(p);
    await night.click();
    await expect.poll(() => p.page.locator(".menu-owner").count()).toBe(0);
    expect(await p.invoked("set_queue")).toEqual([{ ids: [many.find((d) => d.file_name === name)!.id], queueId: 8 }]);
    expect(await p.problems()).toEqual([]);
  });

  it("a sub-menu taller than the window is as tall as the window and scrolls to its last item", async () => {
    const themes = Array.from({ length: 30 }, (_, i) => ({
      id: `theme-${i}`,
      name: `Theme ${i}`,
      name_fa: "",
      version: "1",
      author: "",
      description: "",
      description_fa: "",
      swatch: [],
      builtin: false,
    }));
    const p = await openMain(harness, { list, queues, answers: { theme_list: ok(themes) } });
    await p.page.locator(".menubar button", { hasText: "View" }).click();
    await p.page.locator(".menubar .menu button", { hasText: "Theme" }).first().hover();
    const sub = p.page.locator(".menu.placed");
    await sub.waitFor();
    const box = await sub.evaluate(async (m) => {
      await Promise.all(m.getAnimations().map((a) => a.finished));
      const r = m.getBoundingClientRect();
      return { top: r.top, bottom: r.bottom, scrolls: m.scrollHeight > m.clientHeight };
    });
    expect(box).toEqual({ top: 8, bottom: 641 - 8, scrolls: true });
    await p.page.locator(".menu.placed button", { hasText: "Theme 29" }).click();
    await expect.poll(() => p.invoked("save_settings")).toHaveLength(1);
    expect(((await p.invoked("save_settings"))[0] as { settings: { ui_theme: string } }).settings.ui_theme).toBe("theme-29");
  });
});
