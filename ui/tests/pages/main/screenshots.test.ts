import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { ok, startPageHarness, type Harness } from "../../support/pageHarness";
import { openMain, realisticList, realisticQueues } from "./mainPage";

// Pictures of the main window with a realistic list, in both languages and both colour modes, for
// a person to look at. They are written only when VYK_SCREENSHOTS names a folder.
const folder = process.env.VYK_SCREENSHOTS;

// Pages under load answer slowly; the last case loads two windows.
vi.setConfig({ testTimeout: 120_000 });

let harness: Harness;
beforeAll(async () => {
  if (folder) harness = await startPageHarness();
});
afterAll(() => harness?.close());

describe.runIf(folder)("screenshots of the main window", () => {
  // Language, colour mode, window size: the default size, the smallest the window allows, and the
  // narrow layout.
  it.each([
    ["en", "dark", 1163, 641],
    ["en", "light", 1163, 641],
    ["fa", "dark", 1163, 641],
    ["fa", "light", 1163, 641],
    ["en", "dark", 860, 540],
    ["fa", "dark", 860, 540],
    ["en", "light", 700, 760],
    ["fa", "light", 700, 760],
  ])("%s %s %i×%i", async (language, theme, width, height) => {
    mkdirSync(folder!, { recursive: true });
    const p = await openMain(harness, {
      settings: { language, theme, show_disk_widget: true },
      list: realisticList(),
      queues: realisticQueues(),
      viewport: { width, height },
    });
    await p.page.locator(".table tbody tr").first().waitFor();
    if (width > 760) {
      await p.page
        .locator(".table tbody tr")
        .nth(3)
        .click({ modifiers: ["Control"] });
    }
    await p.page.evaluate(() => document.fonts.ready);
    const size = width === 1163 ? "" : `-${width}x${height}`;
    await p.page.screenshot({ path: join(folder!, `main-${language}-${theme}${size}.png`) });
    expect(await p.problems()).toEqual([]);
  });

  it("with the graph and statistics revealed", async () => {
    const reveal =
      ".graph,.graph .g-axis,.graph .g-cards,.ins-strip,.ins-strip *,.ins-stats,.ins-stats *,.ins-panel,.rail,.tb-search,.foot-summary,.foot-compact{display:flex}";
    const p = await openMain(harness, {
      settings: { language: "en", max_concurrent: 3 },
      list: realisticList(),
      queues: realisticQueues(),
      answers: { theme_css: ok(reveal) },
      viewport: { width: 1600, height: 1000 },
    });
    await p.page.locator(".graph").waitFor();
    await p.page.evaluate(() => document.fonts.ready);
    await p.page.screenshot({ path: join(folder!, "main-revealed.png") });
    expect(await p.problems()).toEqual([]);
  });
});
