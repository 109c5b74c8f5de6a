import { describe, expect, it, vi } from "vitest";
import type { Settings, ThemeInfo } from "../../../src/backend/types";
import { defaultSettings } from "../../support/fixtures";
import { fail, harnessForFile, held, ok, type PageUnderTest } from "../../support/pageHarness";
import { nextHeldCall, nthInvocation, openDialog, stopClock, toasts, type DialogSetup } from "./dialogPage";

// Each case takes many steps through a real browser; on a busy machine they add up.
vi.setConfig({ testTimeout: 90_000 });

const harness = harnessForFile();

function theme(patch: Partial<ThemeInfo> & { id: string }): ThemeInfo {
  return { name: patch.id, name_fa: "", version: "", author: "", description: "", description_fa: "", swatch: [], builtin: false, ...patch };
}

const carbon = theme({ id: "carbon", name: "Carbon", name_fa: "کربن", version: "1.0", builtin: true, swatch: ["#101114", "#1d1f25", "#209996", "#a556f7"] });
const classic = theme({ id: "classic", name: "Classic", builtin: true, swatch: ["#1b1c1e", "#22222a"] });
const ocean = theme({ id: "ocean", name: "Ocean", name_fa: "اقیانوس", version: "2.1", description: "Blue", description_fa: "آبی" });
const plain = theme({ id: "plain", name: "Plain", description: "No colours" });

function open(setup: DialogSetup = {}) {
  return openDialog(harness, { kind: "options", tab: "appearance" }, {
    ...setup,
    answers: { save_settings: ok(null), theme_list: ok([carbon, classic, ocean, plain]), theme_remove: ok(null), ...setup.answers },
  });
}

const card = (p: PageUnderTest, name: string) => p.page.locator(".theme-card-wrap", { has: p.page.getByRole("radio", { name, exact: true }) });
const chosenTheme = (p: PageUnderTest) => p.page.locator(".theme-card.on .tc-name").textContent();
const saved = async (p: PageUnderTest, count: number) => ((await nthInvocation(p, "save_settings", count)) as { settings: Settings }).settings;
const save = (p: PageUnderTest) => p.page.locator(".opt-save");
const colours = (p: PageUnderTest, name: string) =>
  card(p, name).locator(".tc-preview").evaluate((el) => {
    const style = getComputedStyle(el);
    const strip = getComputedStyle(el.querySelector(".tc-strip")!);
    const bar = getComputedStyle(el.querySelector(".tc-bar")!);
    return [style.backgroundColor, strip.backgroundColor, bar.backgroundImage];
  });

describe("the theme gallery", () => {
  it("paints each theme from its swatch and marks the chosen one", async () => {
    const p = await open({ settings: { ui_theme: "" } });
    await expect.poll(() => p.page.locator(".tc-name").allTextContents()).toEqual(["Carbon", "Classic", "Ocean", "Plain"]);
    expect(await chosenTheme(p)).toBe("Carbon");
    expect(await p.page.locator(".tc-sub").allTextContents()).toEqual(["Built in", "Built in", "v2.1", ""]);
    expect(await p.page.locator(".tc-remove").count()).toBe(2);
    expect(await card(p, "Carbon").locator(".tc-remove").count()).toBe(0);
    expect(await colours(p, "Plain")).toEqual(["rgb(34, 34, 34)", "rgb(51, 51, 51)", "linear-gradient(to right, rgb(136, 136, 136), rgb(170, 170, 170))"]);
    expect(await colours(p, "Classic")).toEqual(["rgb(27, 28, 30)", "rgb(34, 34, 42)", "linear-gradient(to right, rgb(34, 34, 34), rgb(51, 51, 51))"]);
    expect(await card(p, "Ocean").getByRole("radio").getAttribute("title")).toBe("Blue");
    await p.page.getByRole("radio", { name: "Ocean" }).click();
    expect(await chosenTheme(p)).toBe("Ocean");
    expect(await p.page.locator("html").getAttribute("data-ui")).toBe("classic");
    await save(p).click();
    expect((await saved(p, 1)).ui_theme).toBe("ocean");
  });

  it("shows Persian names and descriptions where a theme has them", async () => {
    const p = await open({ settings: { language: "fa" } });
    await expect.poll(() => p.page.locator(".tc-name").allTextContents()).toEqual(["کربن", "Classic", "اقیانوس", "Plain"]);
    expect(await p.page.locator(".tc-sub").allTextContents()).toEqual(["داخلی", "داخلی", "v2.1", ""]);
    expect(await card(p, "اقیانوس").getByRole("radio").getAttribute("title")).toBe("آبی");
    expect(await card(p, "Plain").getByRole("radio").getAttribute("title")).toBe("No colours");
  });

  it("removes another theme at once and keeps the choice", async () => {
    const p = await open({ settings: { ui_theme: "ocean" } });
    await card(p, "Plain").locator(".tc-remove").click();
    expect(await nthInvocation(p, "theme_remove", 1)).toEqual({ id: "plain" });
    await expect.poll(() => p.invoked("theme_list").then((c) => c.length)).toBe(2);
    expect(await chosenTheme(p)).toBe("Ocean");
    expect(await p.invoked("save_settings")).toEqual([]);
  });

  it("falls back to the default theme when the theme in force is removed, even if the dialog is cancelled", async () => {
    const stored = defaultSettings({ ui_theme: "ocean", speed_limit_kib: 512 });
    const p = await open({ settings: { ui_theme: "ocean" } });
    await p.setAnswer("get_settings", ok(stored));
    await p.page.getByRole("radio", { name: "Plain" }).click();
    await p.setAnswer("theme_list", ok([carbon, classic, plain]));
    await card(p, "Ocean").locator(".tc-remove").click();
    expect(await saved(p, 1)).toEqual({ ...stored, ui_theme: "carbon" });
    await expect.poll(() => p.emitted("vyk://settings-changed").then((e) => e.length)).toBe(1);
    await expect.poll(() => p.page.locator(".tc-name").allTextContents()).toEqual(["Carbon", "Classic", "Plain"]);
    // The working copy keeps its own choice.
    expect(await chosenTheme(p)).toBe("Plain");
    await p.page.locator(".opt-cancel").click();
    expect(await p.invoked("save_settings")).toHaveLength(1);
  });

  it("switches the working copy to the default when its chosen theme is removed", async () => {
    const p = await open({ settings: { ui_theme: "classic" } });
    await p.page.getByRole("radio", { name: "Ocean" }).click();
    await card(p, "Ocean").locator(".tc-remove").click();
    await expect.poll(() => chosenTheme(p)).toBe("Carbon");
    await expect.poll(() => p.invoked("get_settings").then((c) => c.length)).toBe(2);
    await save(p).click();
    expect((await saved(p, 1)).ui_theme).toBe("carbon");
  });

  it("shows why a list or a removal failed, and keeps the cards", async () => {
    const p = await open({ answers: { theme_remove: fail("built-in themes cannot be removed") } });
    await stopClock(p);
    await expect.poll(() => p.page.locator(".tc-name").count()).toBe(4);
    await card(p, "Ocean").locator(".tc-remove").click();
    await expect.poll(() => p.page.locator(".theme-gallery .error-text").textContent()).toBe("built-in themes cannot be removed");
    expect(await toasts(p)).toEqual(["built-in themes cannot be removed"]);
    expect(await p.invoked("theme_list")).toHaveLength(1);
    expect(await p.page.locator(".tc-name").count()).toBe(4);
    await p.setAnswer("theme_list", fail("themes folder unreadable"));
    await p.page.getByRole("button", { name: /^General/ }).click();
    await p.page.getByRole("button", { name: /^Appearance/ }).click();
    await expect.poll(() => toasts(p)).toEqual(["built-in themes cannot be removed", "themes folder unreadable"]);
    expect(await p.page.locator(".theme-gallery .error-text").textContent()).toBe("themes folder unreadable");
  });
});

describe("installing a theme", () => {
  it("chooses and lists an installed theme; the windows change only when saved", async () => {
    const p = await open({ answers: { theme_install: held() } });
    await stopClock(p);
    const install = p.page.getByRole("button", { name: "Install theme…" });
    await install.click();
    await expect.poll(() => p.dialogCalls("openFile")).toEqual([
      { filters: [{ name: "Vyk theme", extensions: ["vyk"] }] },
    ]);
    expect(await p.invoked("theme_install")).toEqual([]);

    await p.setDialogResult("openFile", "C:\\sunset.vyk");
    await install.click();
    expect(await nthInvocation(p, "theme_install", 1)).toEqual({ path: "C:\\sunset.vyk" });
    const sunset = theme({ id: "sunset", name: "Sunset", version: "1.2" });
    await p.setAnswer("theme_list", ok([carbon, classic, ocean, plain, sunset]));
    await p.settle(await nextHeldCall(p, "theme_install"), ok(sunset));
    await expect.poll(() => chosenTheme(p)).toBe("Sunset");
    expect(await p.page.locator(".theme-installer .hint").textContent()).toBe("Theme “Sunset” installed");
    expect(await p.page.locator("html").getAttribute("data-ui")).toBe("classic");

    await p.setAnswer("theme_install", fail("the theme is not signed by Veltrix"));
    await install.click();
    await expect.poll(() => p.page.locator(".theme-installer .error-text").textContent()).toBe("the theme is not signed by Veltrix");
    expect(await toasts(p)).toEqual(["the theme is not signed by Veltrix"]);
    expect(await chosenTheme(p)).toBe("Sunset");
    await save(p).click();
    expect((await saved(p, 1)).ui_theme).toBe("sunset");
  });
});

describe("the rest of the look", () => {
  it("edits mode, icon, skin, widget, animations, language and font in the working copy", async () => {
    const p = await open();
    expect(await p.page.getByRole("radiogroup", { name: "Theme", exact: true }).first().getByRole("radio", { checked: true }).textContent()).toBe("Dark");
    await p.page.getByRole("radio", { name: "Follow system" }).click();
    await p.page.getByRole("radio", { name: "Icon 5" }).click();
    expect(await p.page.getByRole("radio", { name: "Icon 5" }).getAttribute("aria-checked")).toBe("true");
    await p.page.getByLabel("Toolbar skin").selectOption("pill");
    await p.page.getByLabel("Disk space widget").click();
    await p.page.getByRole("radio", { name: "Snappy" }).click();
    await p.page.getByRole("radio", { name: "Slide" }).click();
    expect(await p.page.locator(".anim-card").evaluate((el) => (el as HTMLElement).style.animation)).toBe("dlg-slide 0.112s var(--ease-out)");
    await p.page.getByLabel("Animations", { exact: true }).click();
    expect(await p.page.getByRole("radio", { name: "Relaxed" }).isDisabled()).toBe(true);
    expect(await p.page.getByRole("radio", { name: "Fade" }).isDisabled()).toBe(true);
    expect(await p.page.locator(".anim-card").count()).toBe(0);
    await p.page.getByLabel("Font").selectOption("vazirmatn");
    expect(await p.page.locator('select[aria-label="Font"] option').allTextContents()).toEqual([
      "Automatic (by language)", "Montserrat", "Vazirmatn (وزیرمتن)", "System font",
    ]);
    expect(await p.page.locator('select[aria-label="Language"] option').allTextContents()).toEqual(["English", "فارسی"]);
    await save(p).click();
    expect(await saved(p, 1)).toEqual(
      defaultSettings({ theme: "system", app_icon: 5, skin: "pill", show_disk_widget: true, anim_speed: "fast", anim_style: "slide", animations: false, font: "vazirmatn" }),
    );
  });
});
