import { describe, expect, it, vi } from "vitest";
import { snapshot } from "../../support/fixtures";
import { harnessForFile } from "../../support/pageHarness";
import { openMain, rowNames } from "./mainPage";

// Pages under load answer slowly.
vi.setConfig({ testTimeout: 120_000 });

const harness = harnessForFile();

const list = [
  snapshot({ id: 1, file_name: "b.zip", category: "Compressed", size: 300, status: "completed" }),
  snapshot({ id: 2, file_name: "c.mp3", category: "Musics", size: 100, status: "completed" }),
  snapshot({ id: 3, file_name: "a.zip", category: "Compressed", size: 200, status: "paused", downloaded: 20 }),
];

describe("how the user looks at the list", () => {
  it("outlives the page loaded anew in its window, as after its process ended", async () => {
    const p = await openMain(harness, { list });
    await expect.poll(() => rowNames(p)).toHaveLength(3);
    await p.page.locator("th.col-size button").click();
    await p.page.locator(".sidebar .nav .nav-item").filter({ hasText: "Compressed" }).first().click();
    await expect.poll(() => rowNames(p)).toEqual(["a.zip", "b.zip"]);
    const sidebar = p.page.locator(".sidebar");
    // A sidebar that cannot scroll this far keeps what it can.
    await p.page.setViewportSize({ width: 1163, height: 420 });
    await sidebar.evaluate((el) => (el.scrollTop = 80));
    const scrolled = await sidebar.evaluate((el) => el.scrollTop);
    expect(scrolled).toBeGreaterThan(0);

    await p.page.reload();
    await expect.poll(() => rowNames(p)).toEqual(["a.zip", "b.zip"]);
    expect(await p.page.locator("th.col-size").getAttribute("aria-sort")).toBe("ascending");
    await expect.poll(() => sidebar.evaluate((el) => el.scrollTop)).toBe(scrolled);
  });
});
