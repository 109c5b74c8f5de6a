import { describe, expect, it, vi } from "vitest";
import { snapshot } from "../../support/fixtures";
import { harnessForFile, held, ok } from "../../support/pageHarness";
import { openMain, row, stopClock } from "./mainPage";

// Pages under load answer slowly; these cases drive many gestures each.
vi.setConfig({ testTimeout: 120_000 });

const harness = harnessForFile();

const list = [
  snapshot({ id: 1, file_name: "running-download-with-a-long-name.zip", status: "downloading", speed: 100, created_at: "2025-03-05T00:00:00Z" }),
  snapshot({ id: 2, file_name: "second.zip", status: "paused", created_at: "2025-03-04T00:00:00Z" }),
];

type P = Awaited<ReturnType<typeof openMain>>;

const tooltip = (p: P) => p.page.locator(".tooltip");

// The shown tooltip's text, or null while none shows.
function shownTip(p: P): Promise<string | null> {
  return p.page.evaluate(() => {
    const tip = document.querySelector<HTMLElement>(".tooltip");
    return tip && !tip.hidden ? tip.textContent : null;
  });
}

// Moves the pointer onto the middle of an element, as a user does.
async function pointAt(p: P, selector: string): Promise<{ x: number; y: number }> {
  const box = (await p.page.locator(selector).first().boundingBox())!;
  const spot = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  await p.page.mouse.move(spot.x, spot.y, { steps: 2 });
  return spot;
}

// The tooltip waits for the pointer to rest on its control: the page's clock is stopped, so it
// shows only when the clock is run past that wait.
async function rest(p: P, ms = 800): Promise<void> {
  await p.page.clock.runFor(ms);
}

describe("tooltips", () => {
  it("show after the pointer rests on a control, under it, and go when it leaves", async () => {
    const p = await openMain(harness, { list });
    await stopClock(p);
    const tool = '.tool[data-tool="schedule"]';
    await pointAt(p, tool);
    expect(await shownTip(p)).toBeNull();
    // The web view's own tooltip has no title to show meanwhile.
    expect(await p.page.locator(tool).getAttribute("title")).toBe("");
    await rest(p);
    await expect.poll(() => shownTip(p)).toBe("Schedule");
    const [tip, control] = await Promise.all([tooltip(p).boundingBox(), p.page.locator(tool).boundingBox()]);
    expect(tip!.y).toBeGreaterThanOrEqual(control!.y + control!.height);
    expect(Math.abs(tip!.x + tip!.width / 2 - (control!.x + control!.width / 2))).toBeLessThan(2);

    await p.page.mouse.move(600, 400);
    expect(await shownTip(p)).toBeNull();
    expect(await p.page.locator(tool).getAttribute("title")).toBe("Schedule");
  });

  it("hide when their control opens a window, and stay hidden while the pointer rests there", async () => {
    const p = await openMain(harness, { list });
    await stopClock(p);
    const tool = '.tool[data-tool="schedule"]';
    await pointAt(p, tool);
    await rest(p);
    await expect.poll(() => shownTip(p)).toBe("Schedule");
    await p.page.mouse.down();
    await p.page.mouse.up();
    expect(await shownTip(p)).toBeNull();
    await expect.poll(async () => (await p.windowsMade()).map((c) => c[0])).toContain("dlg-queues");
    await rest(p, 3000);
    expect(await shownTip(p)).toBeNull();

    // Back on it after leaving, it shows again; the window losing focus hides it too.
    await p.page.mouse.move(600, 400);
    await pointAt(p, tool);
    await rest(p);
    await expect.poll(() => shownTip(p)).toBe("Schedule");
    await p.page.evaluate(() => window.dispatchEvent(new Event("blur")));
    expect(await shownTip(p)).toBeNull();
  });

  it("never cover an open menu: a name's tooltip goes when the row menu opens and none shows while it is open", async () => {
    const p = await openMain(harness, { list });
    await stopClock(p);
    const name = row(p, "running-download").locator(".name-cell .n");
    const nameBox = (await name.boundingBox())!;
    await p.page.mouse.move(nameBox.x + 20, nameBox.y + nameBox.height / 2, { steps: 2 });
    await rest(p);
    await expect.poll(() => shownTip(p)).toBe("running-download-with-a-long-name.zip");

    await p.page.mouse.click(nameBox.x + 20, nameBox.y + nameBox.height / 2, { button: "right" });
    await p.page.locator(".context-menu").waitFor();
    expect(await shownTip(p)).toBeNull();
    await rest(p, 3000);
    expect(await shownTip(p)).toBeNull();

    // Another titled control while the menu is open: still none.
    const other = (await row(p, "second.zip").locator(".name-cell .n").boundingBox())!;
    await p.page.mouse.move(other.x + 10, other.y + other.height / 2, { steps: 2 });
    await rest(p, 3000);
    expect(await shownTip(p)).toBeNull();

    // "Stop Download" is the topmost thing at its own middle.
    const stop = p.page.locator(".context-menu button", { hasText: "Stop Download" });
    const box = (await stop.boundingBox())!;
    expect(
      await stop.evaluate((el, [x, y]) => el.contains(document.elementFromPoint(x, y)), [box.x + box.width / 2, box.y + box.height / 2]),
    ).toBe(true);
  });

  it("follow a title the view changes while the pointer is on it, and put back none it dropped", async () => {
    const p = await openMain(harness, { list, answers: { speed_test: held(), cancel_speed_test: ok(null) } });
    await stopClock(p);
    await pointAt(p, ".footer .speedtest");
    await rest(p);
    await expect.poll(() => shownTip(p)).toBe("Run a speed test");
    await p.page.mouse.down();
    await p.page.mouse.up();
    // The view now calls it "Stop the speed test"; the web view still finds no title to show.
    await expect.poll(() => p.page.locator(".footer .speedtest").getAttribute("aria-pressed")).toBe("true");
    expect(await p.page.locator(".footer .speedtest").getAttribute("title")).toBe("");
    await p.page.mouse.move(600, 400);
    expect(await p.page.locator(".footer .speedtest").getAttribute("title")).toBe("Stop the speed test");

    // A title dropped while the pointer is on its control (as a view drops it) stays dropped.
    const tool = '.tool[data-tool="schedule"]';
    await pointAt(p, tool);
    await rest(p);
    await expect.poll(() => shownTip(p)).toBe("Schedule");
    await p.page.locator(tool).evaluate((el) => el.removeAttribute("title"));
    await p.page.mouse.move(600, 400);
    expect(await p.page.locator(tool).getAttribute("title")).toBeNull();
  });
});
