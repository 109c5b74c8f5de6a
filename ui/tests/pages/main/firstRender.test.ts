import { describe, expect, it, vi } from "vitest";
import { snapshot } from "../../support/fixtures";
import { harnessForFile, held } from "../../support/pageHarness";
import { mainWindow } from "./mainPage";

vi.setConfig({ testTimeout: 60_000 });

const harness = harnessForFile();

const list = [snapshot({ id: 1, file_name: "first.iso" }), snapshot({ id: 2, file_name: "second.zip" })];

// The main window's first render is the window with its list in its look: nothing is rendered (and
// laid out, unseen) while what it shows is still on its way, and it renders once each read has come
// or failed.
describe("the main window's first render", () => {
  it.each([
    ["the list", "list_downloads", { value: list }],
    ["the settings", "get_settings", { error: "settings unreadable" }],
    ["the queues", "get_queues", { value: [] }],
    ["the theme sheet", "theme_css", { value: "" }],
  ])("waits for %s", async (_, command, answer) => {
    const p = await harness.open(mainWindow({ list, settings: { ui_theme: "carbon" }, answers: { [command]: held() } }));
    await p.page.waitForFunction(
      (name) =>
        (window as unknown as { __vykMock: { calls: { name: string }[] } }).__vykMock.calls.some((c) => c.name === name),
      command,
    );
    await p.frames();
    expect(await p.page.locator(".main-window").count()).toBe(0);

    const call = (await p.calls()).find((c) => c.name === command)!;
    await p.settle(call.id, answer);
    await p.page.locator(".table tbody tr").first().waitFor();
    expect((await p.page.locator(".table tbody tr .name-cell .n").allTextContents()).sort()).toEqual(["first.iso", "second.zip"]);
    // The list was read once, by the first reads.
    expect(await p.invoked("list_downloads")).toHaveLength(1);
  });
});

// The window shows once the page has drawn its first frame with the list, so that frame must
// hold the rows: the table's reading of its header (where it scrolls, where its body starts), which
// the rows wait for, is taken after the browser's layout, and the rows are drawn right there, before
// the frame is painted, not in a task after it (a frame with an empty table: a blank flash at start).
describe("the main window's first frame", () => {
  // After each report of an observer watching the table or its header: the rows then drawn.
  const watch = `(() => {
    const Native = window.ResizeObserver;
    window.__tableReports = [];
    window.ResizeObserver = class extends Native {
      constructor(callback) {
        super((entries, observer) => {
          callback(entries, observer);
          if (entries.some((e) => e.target.tagName === "TABLE" || e.target.tagName === "THEAD"))
            window.__tableReports.push(document.querySelectorAll(".table tbody tr[data-index]").length);
        });
      }
    };
  })();`;

  it("holds the rows once the table has read its header", async () => {
    const p = await harness.open({ ...mainWindow({ list }), script: watch });
    await p.page.locator(".table tbody tr").first().waitFor();
    const reports = await p.page.evaluate(() => (window as unknown as { __tableReports: number[] }).__tableReports);
    expect(reports[0]).toBe(list.length);
  });
});

// Laid out before its web fonts have come, the page's text takes the system families further down
// the stack, each looked up in every size and weight (a few hundred milliseconds of the real
// program's start), and is laid out again when the fonts arrive: the window renders in its fonts.
describe("the main window's first render in its fonts", () => {
  it.each([
    ["English", "en", "Montserrat", "a"],
    ["Persian", "fa", "Vazirmatn", "\u0627"],
  ])("%s: already loaded when the window first renders", async (_, language, family, sample) => {
    const p = await harness.open(mainWindow({ list, settings: { language }, answers: { list_downloads: held() } }));
    await p.page.waitForFunction(() =>
      (window as unknown as { __vykMock: { calls: { name: string }[] } }).__vykMock.calls.some((c) => c.name === "list_downloads"),
    );
    // Read as React puts the window into the document, before anything is laid out.
    await p.page.evaluate(
      ([font, text]) => {
        const seen = window as unknown as { fontsAtFirstRender?: boolean };
        const observer = new MutationObserver(() => {
          if (!document.querySelector(".main-window")) return;
          seen.fontsAtFirstRender = document.fonts.check(font, text);
          observer.disconnect();
        });
        observer.observe(document.body, { childList: true, subtree: true });
      },
      [`500 16px ${family}`, sample] as const,
    );
    const call = (await p.calls()).find((c) => c.name === "list_downloads")!;
    await p.settle(call.id, { value: list });
    await p.page.locator(".table tbody tr").first().waitFor();
    expect(await p.page.evaluate(() => (window as unknown as { fontsAtFirstRender?: boolean }).fontsAtFirstRender)).toBe(true);
  });

  it("renders with a theme whose font stack cannot be loaded", async () => {
    const css = ':root { --font: "Montserrat" 12px, sans-serif; }';
    const p = await harness.open(mainWindow({ list, settings: { ui_theme: "carbon" }, answers: { theme_css: { value: css } } }));
    await p.page.locator(".table tbody tr").first().waitFor();
    expect(await p.problems()).toEqual([]);
  });
});
