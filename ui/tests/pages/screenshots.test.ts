import { mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { defaultSettings, snapshot } from "../support/fixtures";
import { harnessForFile, ok } from "../support/pageHarness";

// Pictures of the page shell in both languages and both colour modes, for a person to look at
// (written to $VYK_SCREENSHOTS, else a temporary folder), and the fonts they rely on.

const outDir = process.env.VYK_SCREENSHOTS ?? join(tmpdir(), "vyk-screenshots");
mkdirSync(outDir, { recursive: true });

const harness = harnessForFile();

const list = [
  snapshot({ id: 1, status: "downloading", size: 3_221_225_472, downloaded: 1_234_567_890 }),
  snapshot({ id: 2, status: "completed", size: 734_003_200, downloaded: 734_003_200 }),
];

describe.each(["en", "fa"] as const)("the page shell in %s", (language) => {
  it.each(["dark", "light"] as const)("%s", { timeout: 90_000 }, async (theme) => {
    const settings = defaultSettings({ language, theme, ui_theme: "classic" });
    const answers = {
      get_settings: ok(settings),
      list_downloads: ok(list),
      get_queues: ok([]),
      theme_list: ok([]),
      take_browser_adds: ok([]),
      disk_space: ok({ free: 120_000_000_000, total: 500_000_000_000, path: "C:\\Users\\me\\Downloads\\Vyk" }),
      "*": ok(null),
    };
    const main = await harness.open({ answers, createError: "cannot create a web view" });
    await expect.poll(() => main.page.locator("html").getAttribute("data-theme")).toBe(theme);
    await main.page.evaluate(() => document.fonts.ready);
    const family = language === "fa" ? "Vazirmatn" : "Montserrat";
    const sample = language === "fa" ? "مدیر دانلود" : "Download";
    expect(await main.page.evaluate(([f, s]) => document.fonts.check(`400 13px ${f}`, s), [family, sample])).toBe(true);
    // "shell-": the main window's own screenshot test writes main-*.png to the same folder.
    await main.page.screenshot({ path: join(outDir, `shell-${language}-${theme}.png`) });

    // An in-window dialog over the main window (its own window could not be made).
    await main.emit("vyk://tray", "add");
    await main.page.locator(".overlay .dialog").waitFor();
    // Taken once the dialog's entrance has played; an endless animation (a spinner) never ends.
    await main.page
      .locator(".overlay")
      .evaluate((overlay) =>
        Promise.all(
          overlay
            .getAnimations({ subtree: true })
            .filter((a) => a.effect?.getComputedTiming().iterations !== Infinity)
            .map((a) => a.finished),
        ).then(() => undefined),
      );
    await main.page.screenshot({ path: join(outDir, `overlay-${language}-${theme}.png`) });
    expect(await main.problems()).toEqual([]);

    // A dialog window, and one whose settings could not be loaded.
    for (const [name, kind, answer] of [
      ["dialog", "about", ok(settings)],
      ["dialog-error", "options", { error: "settings.json is locked" }],
    ] as const) {
      const dialog = await harness.open({
        query: `?dialog=dlg-${kind}`,
        label: `dlg-${kind}`,
        viewport: { width: 780, height: 420 },
        storage: { [`vyk-dialog:dlg-${kind}`]: JSON.stringify({ kind }) },
        answers: { ...answers, get_settings: answer },
      });
      await expect.poll(() => dialog.windowCalls("show")).toHaveLength(1);
      await dialog.page.evaluate(() => document.fonts.ready);
      await dialog.page.screenshot({ path: join(outDir, `${name}-${language}-${theme}.png`) });
      expect(await dialog.problems()).toEqual([]);
    }
  });
});
