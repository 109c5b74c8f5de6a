import { describe, expect, it } from "vitest";
import { defaultSettings, snapshot } from "../support/fixtures";
import { harnessForFile, ok } from "../support/pageHarness";

const harness = harnessForFile();

// The main window falls back to an in-window dialog when the shell cannot make a dialog window.
function mainWindow(
  settings = defaultSettings(),
  reducedMotion: "reduce" | "no-preference" = "no-preference",
  viewport?: { width: number; height: number },
) {
  return harness.open({
    createError: "cannot create a web view",
    reducedMotion,
    viewport,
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

  it("keeps clear of the notices as they come, grow and go", async () => {
    // Low enough that the dialog reaches down to where the notices are unless it keeps their room.
    const p = await mainWindow(defaultSettings({ animations: false }), "no-preference", { width: 1163, height: 420 });
    await openAdd(p);
    // Once drawn: how far the dialog runs into the notices, their texts, and the room below it.
    const layout = async () => {
      await p.frames();
      return p.page.evaluate(() => {
        const dialog = document.querySelector(".overlay .dialog")!.getBoundingClientRect();
        const toasts = [...document.querySelectorAll(".toast")];
        return {
          overlap: Math.max(0, dialog.bottom - Math.min(...toasts.map((t) => t.getBoundingClientRect().top))),
          texts: toasts.map((t) => t.textContent),
          below: Math.round(innerHeight - dialog.bottom),
        };
      });
    };
    await expect.poll(layout).toMatchObject({ overlap: 0, texts: expect.arrayContaining(["cannot create a web view"]) });
    const first = (await layout()).below;

    // Two more, one of them over several lines.
    const errors = [
      "disk: no space left on device",
      "server returned HTTP 503 Service Unavailable; it asked to be tried again after 120 seconds, later than retries go on",
    ];
    for (const [i, error] of errors.entries()) {
      await p.emit("vyk://event", { type: "failed", data: snapshot({ id: i + 1, file_name: `f${i}.bin`, status: "failed", error }) });
    }
    await expect.poll(layout).toMatchObject({ overlap: 0, texts: expect.arrayContaining([`f1.bin: ${errors[1]}`]) });
    expect((await layout()).below).toBeGreaterThan(first);

    // Errors last seven seconds; then the dialog has the room again.
    await expect.poll(layout, { timeout: 30_000 }).toMatchObject({ texts: [] });
    expect((await layout()).below).toBeLessThan(first);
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
