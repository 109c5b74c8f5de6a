import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it, vi } from "vitest";
import type { Settings } from "../../../src/backend/types";
import { defaultSettings } from "../../support/fixtures";
import { focusLook, focusRingShown, tabOnto } from "../../support/focusRing";
import { fail, harnessForFile, held, ok, type PageUnderTest } from "../../support/pageHarness";
import { uiDir } from "../../support/paths";
import { expectClosed, nextHeldCall, nthInvocation, openDialog, stopClock, toasts, type DialogSetup } from "./dialogPage";

// Each case takes many steps through a real browser; on a busy machine they add up.
vi.setConfig({ testTimeout: 90_000 });

const harness = harnessForFile();
const textFit = readFileSync(join(uiDir, "tests/support/textFit.js"), "utf8");

function open(tab: string | undefined, setup: DialogSetup = {}) {
  return openDialog(harness, tab === undefined ? { kind: "options" } : { kind: "options", tab }, {
    ...setup,
    answers: { save_settings: ok(null), theme_list: ok([]), ...setup.answers },
  });
}

const byLabel = (p: PageUnderTest, label: string) => p.page.getByLabel(label, { exact: true });
const save = (p: PageUnderTest) => p.page.locator(".opt-save");
const apply = (p: PageUnderTest) => p.page.locator(".opt-apply");
const saved = async (p: PageUnderTest, count: number) => ((await nthInvocation(p, "save_settings", count)) as { settings: Settings }).settings;
const announcements = (p: PageUnderTest) => p.emitted("vyk://settings-changed").then((e) => e.length);

describe("the frame and saving", () => {
  it("opens on General, names the current section, and switches sections without losing edits", async () => {
    const p = await open(undefined);
    expect(await p.page.locator(".opt-nav-btn .opt-nav-label").allTextContents()).toEqual([
      "General", "Connection", "Categories", "Appearance", "Browser integration",
    ]);
    expect(await p.page.locator('.opt-nav-btn[aria-current="page"] .opt-nav-label').textContent()).toBe("General");
    await byLabel(p, "Default download folder").fill("E:\\Downloads");
    await byLabel(p, "Sort into category folders").click();
    await p.page.getByRole("button", { name: /^Browser integration/ }).click();
    expect(await p.page.locator(".opt-head h2").textContent()).toBe("Browser integration");
    await byLabel(p, "File manager right-click menu").click();
    await save(p).click();
    expect(await saved(p, 1)).toEqual(defaultSettings({ download_dir: "E:\\Downloads", organize_by_category: false, shell_menu: false }));
    await expectClosed(p);
    expect(await announcements(p)).toBe(1);
  });

  // The Options window opens at 1080 by 740: every section's name and description is whole there
  // (a description breaks onto a second line rather than end in an ellipsis), as is the rest of it.
  it.each(["en", "fa"])("%s: shows every section's name and description whole at its window's size", async (language) => {
    const p = await open(undefined, { settings: { language }, viewport: { width: 1080, height: 740 } });
    await p.page.evaluate(() => document.fonts.ready);
    expect(await p.page.locator(".opt-nav-desc").count()).toBe(5);
    expect(await p.page.evaluate(textFit)).toEqual([]);
  });

  it("applies without closing, and reports a failed save without telling any window", async () => {
    const p = await open("browser", { answers: { save_settings: held() } });
    await stopClock(p);
    await byLabel(p, "Show “Download with Vyk” panel in browsers").click();
    await apply(p).dispatchEvent("click");
    await nthInvocation(p, "save_settings", 1);
    await p.settle(await nextHeldCall(p, "save_settings"), fail("could not build the HTTP client"));
    await expect.poll(() => toasts(p)).toEqual(["could not build the HTTP client"]);
    expect(await announcements(p)).toBe(0);
    await save(p).click();
    await nthInvocation(p, "save_settings", 2);
    await p.settle(await nextHeldCall(p, "save_settings"), ok(null));
    await expectClosed(p);
    expect(await announcements(p)).toBe(1);
    expect((await saved(p, 2)).browser_panel).toBe(false);
  });

  it("applies and stays open, the new look reaching its own window too", async () => {
    const p = await open("appearance");
    await p.page.getByRole("radio", { name: "Light" }).click();
    await byLabel(p, "Language").selectOption("fa");
    // What every window reads once told of the change.
    await p.setAnswer("get_settings", ok(defaultSettings({ theme: "light", language: "fa" })));
    await apply(p).dispatchEvent("click");
    await expect.poll(() => announcements(p)).toBe(1);
    await expect.poll(() => p.page.locator("html").getAttribute("data-theme")).toBe("light");
    expect(await p.page.locator("html").getAttribute("dir")).toBe("rtl");
    expect(await p.windowCalls("close")).toEqual([]);
    expect(await p.page.locator(".opt-head h2").textContent()).toBe("ظاهر");
    expect(await saved(p, 1)).toEqual(defaultSettings({ theme: "light", language: "fa" }));
  });

  it("cancels without saving, and shows no section for an unknown one", async () => {
    const p = await open("nowhere");
    expect(await p.page.locator(".opt-nav-btn.on").count()).toBe(0);
    expect(await p.page.locator(".opt-body").textContent()).toBe("");
    await p.page.locator(".opt-cancel").click();
    await expectClosed(p);
    expect(await p.invoked("save_settings")).toEqual([]);
  });
});

describe("the connection section", () => {
  it("the simultaneous-downloads slider draws the focus ring when the keyboard is on it", async () => {
    const p = await open("connection", { settings: { max_concurrent: 3 } });
    const slider = byLabel(p, "Simultaneous downloads");
    await tabOnto(slider);
    expect(await focusLook(slider)).toEqual(focusRingShown);
  });

  it.each([
    ["limiting on", true, 2048, 2048],
    ["limiting off", false, 2048, 0],
  ])("saves the typed limit with %s", async (_, on, limiter, limit) => {
    const p = await open("connection", { settings: { speed_limit_kib: on ? 300 : 0, speed_limiter_kib: 300 } });
    expect(await byLabel(p, "Speed limit (KB/s)").isDisabled()).toBe(!on);
    if (!on) await byLabel(p, "Limit download speed").click();
    await byLabel(p, "Speed limit (KB/s)").fill("2048");
    if (!on) await byLabel(p, "Limit download speed").click();
    await save(p).click();
    const settings = await saved(p, 1);
    expect([settings.speed_limiter_kib, settings.speed_limit_kib]).toEqual([limiter, limit]);
  });

  it("shows and reads numbers in Persian digits; the arrow keys step a field within its bounds", async () => {
    const p = await open("connection", { settings: { language: "fa", max_connections: 16 } });
    const connections = byLabel(p, "بیشترین اتصال برای هر دانلود");
    expect(await connections.inputValue()).toBe("۱۶");
    await connections.fill("۶۳");
    await connections.press("ArrowUp");
    await connections.press("ArrowUp");
    expect(await connections.inputValue()).toBe("۶۴");
    await save(p).click();
    expect((await saved(p, 1)).max_connections).toBe(64);
  });

  it("stores whole numbers within each field's bounds, keeping what is typed while the field has the focus", async () => {
    const p = await open("connection", { settings: { max_concurrent: 0, speed_limit_kib: 100 } });
    expect(await p.page.locator(".opt-figure").textContent()).toBe("1");
    const cases: [string, string, keyof Settings, number][] = [
      ["Max connections per download", "", "max_connections", 1],
      ["Minimum segment size (KB)", "", "min_segment_kib", 64],
      ["Retries per connection", "", "max_retries", 0],
      ["Stall timeout (s)", "", "read_timeout_secs", 5],
      ["Speed limit (KB/s)", "", "speed_limiter_kib", 1],
    ];
    for (const [label, typed] of cases) await byLabel(p, label).fill(typed);
    await apply(p).dispatchEvent("click");
    let settings = await saved(p, 1);
    expect(cases.map(([, , key]) => settings[key])).toEqual(cases.map(([, , , value]) => value));
    expect(settings.max_concurrent).toBe(0);

    const seg = byLabel(p, "Minimum segment size (KB)");
    await seg.fill("2");
    expect(await seg.inputValue()).toBe("2");
    await seg.fill("2048");
    await byLabel(p, "Max connections per download").fill("99999");
    await byLabel(p, "Stall timeout (s)").fill("12.6");
    await byLabel(p, "Retries per connection").fill("-4");
    await byLabel(p, "Simultaneous downloads").fill("4");
    expect(await p.page.locator(".opt-figure").textContent()).toBe("4");
    expect(await byLabel(p, "Max connections per download").inputValue()).toBe("64");
    await apply(p).dispatchEvent("click");
    settings = await saved(p, 2);
    expect([settings.min_segment_kib, settings.max_connections, settings.read_timeout_secs, settings.max_retries, settings.max_concurrent]).toEqual([
      2048, 64, 13, 0, 4,
    ]);
    expect(await byLabel(p, "Max connections per download").getAttribute("aria-valuemax")).toBe("64");
    expect(await byLabel(p, "Minimum segment size (KB)").getAttribute("aria-valuemax")).toBeNull();
  });

  it("names the user agent's preset, or Custom", async () => {
    const p = await open("connection");
    const preset = byLabel(p, "Identify as");
    const agent = byLabel(p, "User agent");
    expect(await preset.inputValue()).toBe("vyk");
    expect(await p.page.locator('select[aria-label="Identify as"] option').allTextContents()).toEqual([
      "Vyk", "Chrome · Windows", "Edge · Windows", "Firefox · Windows", "Safari · macOS", "Chrome · Linux", "Chrome · Android",
      "Safari · iPhone", "Wget", "curl", "Custom",
    ]);
    await preset.selectOption("firefox");
    expect(await agent.inputValue()).toBe("Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:143.0) Gecko/20100101 Firefox/143.0");
    await agent.fill("MyAgent/1.0");
    expect(await preset.inputValue()).toBe("");
    await agent.fill("curl/8.9.1");
    expect(await preset.inputValue()).toBe("curl");
    await save(p).click();
    expect((await saved(p, 1)).user_agent).toBe("curl/8.9.1");
  });
});

describe("the categories section", () => {
  it("edits, adds and deletes categories; built-in ones cannot be deleted", async () => {
    const p = await open("categories");
    expect(await p.page.getByRole("button", { name: "Delete category" }).count()).toBe(0);
    await p.page.locator(".cat-row", { hasText: "Videos" }).click();
    await byLabel(p, "File types (space separated)").fill(".mp3, .flac;ogg");
    expect(await byLabel(p, "File types (space separated)").inputValue()).toBe(".mp3, .flac;ogg");
    await byLabel(p, "Sites (downloads from these hosts always use this category)").fill("video.example.com  cdn.example.org;");
    await byLabel(p, "Icon").selectOption("music");
    await byLabel(p, "Name").fill("Films");
    expect(await byLabel(p, "File types (space separated)").inputValue()).toBe("mp3 flac ogg");

    await p.page.getByRole("button", { name: "Add category" }).click();
    expect(await byLabel(p, "Name").inputValue()).toBe("New category");
    expect(await byLabel(p, "Folder (relative to the default folder, or a full path)").inputValue()).toBe("New category");
    await p.page.getByRole("button", { name: "Add category" }).click();
    await p.page.getByRole("button", { name: "Delete category" }).click();
    expect(await p.page.locator(".cat-row.on").textContent()).toBe("Musics");
    await save(p).click();
    const categories = (await saved(p, 1)).categories;
    expect(categories.map((c) => c.name)).toEqual(["Musics", "Compressed", "Films", "Programs", "Documents", "APKs", "Images", "New category"]);
    expect(categories[2]).toEqual({ name: "Films", icon: "music", extensions: ["mp3", "flac", "ogg"], sites: ["video.example.com", "cdn.example.org"], sub_dir: "Videos", builtin: true });
    expect(categories[7]).toEqual({ name: "New category", icon: "folder", extensions: [], sites: [], sub_dir: "New category", builtin: false });
  });

  it("offers only Add category without categories, and translates built-in names", async () => {
    const p = await open("categories", { settings: { categories: [], language: "fa" } });
    expect(await p.page.locator(".cat-row").allTextContents()).toEqual(["افزودن دسته"]);
    expect(await p.page.locator(".cat-editor").count()).toBe(0);
    await p.page.locator(".cat-add").click();
    expect(await p.page.locator(".cat-row.on").textContent()).toBe("دسته جدید");
    // The icon choice names its icons in the page's language, with the chosen one drawn beside it.
    expect(await byLabel(p, "نماد").locator("option").allTextContents()).toEqual([
      "موسیقی",
      "فشرده",
      "ویدیوها",
      "برنامه‌ها",
      "اسناد",
      "فایل‌های APK",
      "تصاویر",
      "پوشه",
    ]);
    expect(await p.page.locator(".icon-choice svg").count()).toBe(1);
  });
});
