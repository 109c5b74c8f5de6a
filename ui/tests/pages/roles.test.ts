import { describe, expect, it } from "vitest";
import { defaultSettings, snapshot } from "../support/fixtures";
import { harnessForFile, ok } from "../support/pageHarness";

const harness = harnessForFile();

const answers = {
  get_settings: ok(defaultSettings()),
  list_downloads: ok([snapshot({ id: 5, downloaded: 370, size: 1000, status: "downloading" })]),
  get_download: ok(snapshot({ id: 5, downloaded: 370, size: 1000, status: "downloading" })),
  get_queues: ok([]),
  theme_list: ok([]),
  theme_css: ok(""),
};

describe("the query string picks the role", () => {
  it.each([
    ["no query", "", "main", ".main-window"],
    ["props 0", "?props=0", "main", ".main-window"],
    ["props that is no number", "?props=abc", "main", ".main-window"],
    ["props of a download", "?props=5", "props-5", ".properties-window"],
    ["widget of a download", "?widget=5", "widget-5", ".widget-window"],
    ["a dialog label", "?dialog=dlg-about", "dlg-about", ".dialog-window"],
  ])("%s", async (_, query, label, root) => {
    const p = await harness.open({
      query,
      label,
      answers,
      storage: { "vyk-dialog:dlg-about": JSON.stringify({ kind: "about" }) },
    });
    await p.page.locator(root).waitFor();
    for (const other of [".main-window", ".properties-window", ".widget-window", ".dialog-window"]) {
      if (other !== root) expect(await p.page.locator(other).count()).toBe(0);
    }
    expect(await p.problems()).toEqual([]);
  });

  it("an empty dialog value gives a dialog window that closes itself at once", async () => {
    const p = await harness.open({ query: "?dialog=", label: "dlg-", answers });
    await expect.poll(() => p.windowCalls("close")).toEqual([["dlg-"]]);
    expect(await p.invoked("get_settings")).toEqual([]);
  });
});

describe("languages", () => {
  it("a Persian page is right to left in the Persian font", async () => {
    const p = await harness.open({ answers: { ...answers, get_settings: ok(defaultSettings({ language: "fa" })) } });
    const root = p.page.locator("html");
    await expect.poll(() => root.getAttribute("dir")).toBe("rtl");
    expect(await root.getAttribute("lang")).toBe("fa");
    expect(await root.getAttribute("data-font")).toBe("vazirmatn");
    expect(await root.getAttribute("data-font-choice")).toBe("auto");
    expect(await p.page.evaluate(() => getComputedStyle(document.body).fontFamily)).toMatch(/^"?Vazirmatn/);
  });

  it("English stands until the settings arrive, then follows them", async () => {
    const p = await harness.open({ answers: { ...answers, get_settings: { defer: true } } });
    const root = p.page.locator("html");
    await expect.poll(() => p.invoked("get_settings")).toHaveLength(1);
    expect(await root.getAttribute("dir")).toBe("ltr");
    expect(await root.getAttribute("lang")).toBe("en");
    const held = (await p.calls()).find((c) => c.name === "get_settings")!;
    await p.settle(held.id, ok(defaultSettings({ language: "fa" })));
    await expect.poll(() => root.getAttribute("dir")).toBe("rtl");
    expect(await root.getAttribute("lang")).toBe("fa");
  });
});
