import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startPageHarness, type Harness } from "../../support/pageHarness";
import { openMain, realisticList, realisticQueues } from "./mainPage";

// Pictures of the main window with a realistic list, in both languages and both colour modes, for
// a person to look at. They are written only when VYK_SCREENSHOTS names a folder.
const folder = process.env.VYK_SCREENSHOTS;

let harness: Harness;
beforeAll(async () => {
  if (folder) harness = await startPageHarness();
});
afterAll(() => harness?.close());

describe.runIf(folder)("screenshots of the main window", () => {
  it.each([
    ["en", "dark"],
    ["en", "light"],
    ["fa", "dark"],
    ["fa", "light"],
  ])("%s %s", async (language, theme) => {
    mkdirSync(folder!, { recursive: true });
    const p = await openMain(harness, {
      settings: { language, theme, show_disk_widget: true },
      list: realisticList(),
      queues: realisticQueues(),
    });
    await p.page.locator(".table tbody tr").first().waitFor();
    await p.page.locator(".table tbody tr").nth(3).click({ modifiers: ["Control"] });
    await p.page.evaluate(() => document.fonts.ready);
    await p.page.screenshot({ path: join(folder!, `main-${language}-${theme}.png`) });
    expect(await p.problems()).toEqual([]);
  });
});
