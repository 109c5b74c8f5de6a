import { describe, expect, it } from "vitest";
import { defaultSettings, snapshot } from "../support/fixtures";
import { harnessForFile, held, ok, type PageUnderTest } from "../support/pageHarness";

// What the pages tell the shell about their windows: when a page has drawn itself in full (the
// shell keeps a shown window off the screen until then), the colour to paint behind it, and how a
// page loaded ahead of need becomes the window the shell hands it.

const harness = harnessForFile();

const download = snapshot({ id: 5, file_name: "movie.mkv", size: 1000, downloaded: 370, status: "downloading" });

const answers = {
  get_settings: ok(defaultSettings()),
  get_queues: ok([]),
  list_downloads: ok([download]),
  theme_list: ok([]),
  theme_css: ok(""),
  disk_space: ok(null),
  take_browser_adds: ok([]),
  set_tray_labels: ok(null),
  widget_tray_update: { error: "no tray icon" },
};

async function heldCall(p: PageUnderTest, command: string): Promise<number> {
  let id = 0;
  await expect
    .poll(async () => {
      id = (await p.calls()).find((c) => c.api === "invoke" && c.name === command && !c.settled)?.id ?? 0;
      return id;
    })
    .toBeGreaterThan(0);
  return id;
}

const roots = [".main-window", ".dialog-window", ".properties-window", ".widget-window"];

describe("a page loaded ahead of need", () => {
  it.each([
    ["a dialog window", "dlg-about", "index.html?dialog=dlg-about", ".dialog-window"],
    ["a Properties window", "props-5", "index.html?props=5", ".properties-window"],
  ])("waits without a word to the shell, then becomes %s", async (_, label, url, root) => {
    const p = await harness.open({
      query: "?spare",
      label: "spare",
      answers,
      storage: { "vyk-dialog:dlg-about": JSON.stringify({ kind: "about" }) },
    });
    await p.page.waitForFunction(() => document.readyState === "complete");
    for (const r of roots) expect(await p.page.locator(r).count()).toBe(0);
    expect(await p.calls()).toEqual([]);

    await p.adopt(label, url);
    await p.page.locator(root).waitFor();
    expect(new URL(p.page.url()).search).toBe(url.slice(url.indexOf("?")));
    await expect.poll(() => p.windowCalls("ready")).toEqual([[label]]);
    expect(await p.problems()).toEqual([]);
  });
});

describe("a page loaded ahead of need, waiting", () => {
  it("has the usual look's fonts loaded for the window it becomes", async () => {
    const p = await harness.open({ query: "?spare", label: "spare", answers });
    await expect.poll(() => p.page.evaluate(() => document.fonts.check("500 16px Montserrat", "a"))).toBe(true);
    expect(await p.calls()).toEqual([]);
  });
});

describe("a window tells the shell it drew itself", () => {
  it("the main window, once its list and its look are in", async () => {
    const p = await harness.open({ answers: { ...answers, list_downloads: held(), theme_css: held() } });
    const list = await heldCall(p, "list_downloads");
    await p.settle(list, ok([download]));
    const sheet = await heldCall(p, "theme_css");
    await p.frames();
    expect(await p.windowCalls("ready")).toEqual([]);
    await p.settle(sheet, ok(""));
    await p.page.locator(".main-window tbody tr").first().waitFor();
    await expect.poll(() => p.windowCalls("ready")).toEqual([["main"]]);
  });

  it("a Properties window, once it shows its download", async () => {
    const p = await harness.open({
      query: "?props=5",
      label: "props-5",
      answers: { ...answers, get_download: held() },
    });
    const read = await heldCall(p, "get_download");
    expect(await p.windowCalls("ready")).toEqual([]);
    await p.settle(read, ok(download));
    await expect.poll(() => p.windowCalls("ready")).toEqual([["props-5"]]);
  });

  it("a dialog window, after it has been sized and shown", async () => {
    const p = await harness.open({
      query: "?dialog=dlg-about",
      label: "dlg-about",
      answers,
      storage: { "vyk-dialog:dlg-about": JSON.stringify({ kind: "about" }) },
      windows: { "dlg-about": { width: 780, height: 560, scaleFactor: 1, visible: false } },
    });
    await expect.poll(() => p.windowCalls("ready")).toEqual([["dlg-about"]]);
    const order = (await p.windowCalls())
      .map(([name]) => name)
      .filter((name) => ["setSize", "show", "setFocus", "ready"].includes(name as string));
    expect(order).toEqual(["setSize", "show", "setFocus", "ready"]);
  });
});

describe("the main window's start", () => {
  it("watches the engine's events from before its first reads, asks for each once, and for the theme sheet once", async () => {
    const p = await harness.open({ answers });
    await expect.poll(() => p.windowCalls("ready")).toEqual([["main"]]);
    const calls = await p.calls();
    // An event between a read's answer and the window's subscription must not be lost.
    const watching = calls.find((c) => c.api === "listen" && c.name === "vyk://event")!.id;
    for (const read of ["list_downloads", "get_settings", "get_queues", "disk_space", "theme_list"]) {
      const asked = calls.filter((c) => c.api === "invoke" && c.name === read);
      expect(asked, read).toHaveLength(1);
      expect(asked[0].id, read).toBeGreaterThan(watching);
    }
    expect(await p.invoked("theme_css")).toHaveLength(1);
  });
});

describe("the colour behind the page", () => {
  it.each([
    ["dark", "rgb(27, 28, 30)"],
    ["light", "rgb(244, 245, 248)"],
  ] as const)("follows the %s look", async (theme, colour) => {
    const p = await harness.open({
      answers: { ...answers, get_settings: ok(defaultSettings({ theme, ui_theme: "classic" })) },
    });
    await expect.poll(async () => (await p.windowCalls("setBackground")).at(-1)).toEqual(["main", colour]);
  });
});
