import { describe, expect, it } from "vitest";
import { defaultSettings } from "../support/fixtures";
import { harnessForFile, ok } from "../support/pageHarness";

const harness = harnessForFile();

// The main window falls back to an in-window dialog when the shell cannot make a dialog window.
function mainWindow(settings = defaultSettings(), reducedMotion: "reduce" | "no-preference" = "no-preference") {
  return harness.open({
    createError: "cannot create a web view",
    reducedMotion,
    answers: {
      get_settings: ok(settings),
      list_downloads: ok([]),
      get_queues: ok([]),
      theme_list: ok([]),
      theme_css: ok(""),
    },
  });
}

// The class names the overlay goes through from `act` until it is gone.
function overlayClassesWhile(p: Awaited<ReturnType<typeof mainWindow>>, act: "click-close" | "escape") {
  return p.page.evaluate((action) => {
    const seen: string[] = [];
    return new Promise<string[]>((resolve) => {
      new MutationObserver(() => {
        const overlay = document.querySelector(".overlay");
        if (overlay) seen.push(overlay.className);
        else resolve(seen);
      }).observe(document.body, { subtree: true, attributes: true, childList: true });
      if (action === "escape") window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
      else document.querySelector<HTMLButtonElement>(".overlay .dlg-close")!.click();
    });
  }, act);
}

// Asks the main window for an Add dialog, as the tray's Add item does.
async function openAdd(p: Awaited<ReturnType<typeof mainWindow>>) {
  await expect.poll(() => p.invoked("get_settings")).toHaveLength(1);
  await expect.poll(() => p.page.locator(".app").count()).toBe(1);
  await p.emit("vyk://tray", "add");
  await p.page.locator(".overlay .dialog").waitFor();
}

describe("an overlay dialog", () => {
  it("appears with an error notice when its window cannot be made", async () => {
    const p = await mainWindow();
    await openAdd(p);
    expect(await p.page.locator(".toast.err").allTextContents()).toContain("cannot create a web view");
    expect(await p.page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith("vyk-dialog:")))).toEqual([]);
    expect(await p.page.locator(".overlay .dialog-title").textContent()).toBe("Add new download");
  });

  it("plays its closing animation before it goes, scaled by the speed", async () => {
    const p = await mainWindow(defaultSettings({ anim_speed: "slow" }));
    await openAdd(p);
    expect(await overlayClassesWhile(p, "click-close")).toContain("overlay closing");
  });

  it.each([
    ["animations off", defaultSettings({ animations: false }), "no-preference"],
    ["reduced motion", defaultSettings(), "reduce"],
  ] as const)("closes at once with %s", async (_, settings, motion) => {
    const p = await mainWindow(settings, motion);
    await openAdd(p);
    expect(await overlayClassesWhile(p, "escape")).not.toContain("overlay closing");
  });

  it("closes on a press on the scrim but not on the dialog", async () => {
    const p = await mainWindow(defaultSettings({ animations: false }));
    await openAdd(p);
    await p.page.locator(".overlay .dialog-title").click();
    expect(await p.page.locator(".overlay").count()).toBe(1);
    await p.page.mouse.click(5, 5);
    await p.page.locator(".overlay").waitFor({ state: "detached" });
  });

  it("closes by going back in history, and steps history back when closed otherwise", async () => {
    const p = await mainWindow(defaultSettings({ animations: false }));
    const depth = () => p.page.evaluate(() => (history.state as { vykDepth?: number } | null)?.vykDepth ?? 0);
    await openAdd(p);
    expect(await depth()).toBe(1);
    await p.page.goBack();
    await p.page.locator(".overlay").waitFor({ state: "detached" });
    await openAdd(p);
    expect(await depth()).toBe(1);
    await p.page.keyboard.press("Escape");
    await p.page.locator(".overlay").waitFor({ state: "detached" });
    await expect.poll(depth).toBe(0);
  });

  it("can be dragged by its header but keeps 60 px inside the window", async () => {
    const p = await mainWindow(defaultSettings({ animations: false }));
    await openAdd(p);
    const header = p.page.locator(".overlay header.drag-handle");
    const box = (await header.boundingBox())!;
    await p.page.mouse.move(box.x + 40, box.y + 10);
    await p.page.mouse.down();
    await p.page.mouse.move(box.x - 3000, box.y + 10, { steps: 4 });
    await p.page.mouse.up();
    const dialog = (await p.page.locator(".overlay .dialog").boundingBox())!;
    expect(Math.round(dialog.x + dialog.width)).toBe(60);
  });
});
