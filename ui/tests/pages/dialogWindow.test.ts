import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { DIALOG_REQUEST_EVENT } from "../../src/dialogs/request";
import { defaultSettings, snapshot } from "../support/fixtures";
import { fail, ok, startPageHarness, type Harness, type OpenOptions } from "../support/pageHarness";

let harness: Harness;
beforeAll(async () => {
  harness = await startPageHarness();
});
afterAll(() => harness?.close());

const downloads = Array.from({ length: 300 }, (_, i) => snapshot({ id: i + 1 }));

function dialogWindow(label: string, request: object, extra: OpenOptions = {}): OpenOptions {
  return {
    query: `?dialog=${label}`,
    label,
    storage: { [`vyk-dialog:${label}`]: JSON.stringify(request) },
    windows: { [label]: { width: 975, height: 700, scaleFactor: 1.25, visible: false } },
    viewport: { width: 780, height: 560 },
    answers: {
      get_settings: ok(defaultSettings()),
      get_queues: ok([]),
      list_downloads: ok(downloads),
      theme_css: ok(""),
    },
    ...extra,
  };
}

// The natural height of the window's dialog, as the window measures it.
function naturalHeight(p: Awaited<ReturnType<Harness["open"]>>) {
  return p.page.evaluate(() => {
    document.documentElement.classList.add("measuring");
    const height = Math.ceil(document.querySelector(".dialog.window-frame")!.getBoundingClientRect().height);
    document.documentElement.classList.remove("measuring");
    return height;
  });
}

describe("a dialog window", () => {
  it("takes its request out of local storage, then is measured, centred, shown and focused", async () => {
    const p = await harness.open(dialogWindow("dlg-delete", { kind: "delete", ids: [1, 2, 999] }));
    await expect.poll(() => p.windowCalls("setFocus")).toHaveLength(1);
    expect(await p.storageItem("vyk-dialog:dlg-delete")).toBeNull();
    const changes = (await p.windowCalls()).filter(([name]) => ["setSize", "center", "show", "setFocus"].includes(name as string));
    expect(changes).toEqual([
      ["setSize", "dlg-delete", { width: 780, height: Math.max(240, (await naturalHeight(p)) + 2) }],
      ["center", "dlg-delete"],
      ["show", "dlg-delete"],
      ["setFocus", "dlg-delete"],
    ]);
    // Ids no longer in the list are dropped.
    expect(await p.page.locator(".placeholder-body dt").allTextContents()).toEqual(["#1", "#2"]);
    expect(await p.page.title()).toBe("Delete");
    expect(await p.windowCalls("setTitle")).toEqual([["dlg-delete", "Delete"]]);
    expect(await p.problems()).toEqual([]);
  });

  it.each([
    ["a tall dialog is held to the monitor's height less 80", 300, { name: "m", width: 2000, height: 1000, scaleFactor: 2 }, 420],
    ["without a monitor a tall dialog gets 900", 300, null, 900],
    ["a small dialog is 240 high", 1, null, 240],
  ])("%s", async (_, count, monitor, height) => {
    const ids = downloads.slice(0, count).map((d) => d.id);
    const p = await harness.open({ ...dialogWindow("dlg-delete", { kind: "delete", ids }), monitor, viewport: { width: 780, height: 1200 } });
    await expect.poll(() => p.windowCalls("setSize")).toEqual([["dlg-delete", { width: 780, height }]]);
  });

  it("closes itself when its download is gone", async () => {
    const p = await harness.open(dialogWindow("dlg-move", { kind: "move", id: 4711 }));
    await expect.poll(() => p.windowCalls("close")).toEqual([["dlg-move"]]);
    expect(await p.windowCalls("show")).toEqual([]);
  });

  it("shows why its settings could not be loaded instead of closing", async () => {
    const options = dialogWindow("dlg-options", { kind: "options" });
    const p = await harness.open({ ...options, answers: { ...options.answers, get_settings: fail("settings.json is locked") } });
    await expect.poll(() => p.windowCalls("show")).toEqual([["dlg-options"]]);
    expect(await p.page.locator(".window-frame .error-text").textContent()).toBe("settings.json is locked");
    expect(await p.page.locator(".toast.err").textContent()).toBe("settings.json is locked");
    expect(await p.windowCalls("close")).toEqual([]);
    await p.page.getByRole("button", { name: "Close" }).last().click();
    await expect.poll(() => p.windowCalls("close")).toEqual([["dlg-options"]]);
  });

  it("takes a new request for its kind in place of the one it shows", async () => {
    const p = await harness.open(dialogWindow("dlg-delete", { kind: "delete", ids: [1] }));
    await expect.poll(() => p.windowCalls("show")).toHaveLength(1);
    expect(await p.page.locator(".placeholder-body dt").allTextContents()).toEqual(["#1"]);
    await p.page.evaluate(() => localStorage.setItem("vyk-dialog:dlg-delete", JSON.stringify({ kind: "delete", ids: [2, 3] })));
    await p.emit(DIALOG_REQUEST_EVENT, { label: "dlg-other" });
    await p.emit(DIALOG_REQUEST_EVENT, { label: "dlg-delete" });
    await expect.poll(() => p.page.locator(".placeholder-body dt").allTextContents()).toEqual(["#2", "#3"]);
    expect(await p.storageItem("vyk-dialog:dlg-delete")).toBeNull();
  });

  it("keeps at most three error toasts, the newest", async () => {
    const p = await harness.open(dialogWindow("dlg-about", { kind: "about" }));
    await expect.poll(() => p.windowCalls("show")).toHaveLength(1);
    for (const n of [1, 2, 3, 4, 5]) {
      await p.setAnswer("get_settings", fail(`failure ${n}`));
      await p.emit("vyk://settings-changed");
      await expect.poll(() => p.page.locator(".toast-stack .toast").last().textContent()).toBe(`failure ${n}`);
    }
    expect(await p.page.locator(".toast-stack .toast.err").allTextContents()).toEqual(["failure 3", "failure 4", "failure 5"]);
  });

  it("follows settings changes announced by other windows", async () => {
    const p = await harness.open(dialogWindow("dlg-about", { kind: "about" }));
    await expect.poll(() => p.windowCalls("show")).toHaveLength(1);
    await p.setAnswer("get_settings", ok(defaultSettings({ language: "fa", theme: "light" })));
    await p.emit("vyk://settings-changed");
    await expect.poll(() => p.page.locator("html").getAttribute("dir")).toBe("rtl");
    expect(await p.page.locator("html").getAttribute("data-theme")).toBe("light");
    await expect.poll(() => p.windowCalls("setTitle")).toContainEqual(["dlg-about", "درباره مدیر دانلود Veltrix"]);
  });

  it("follows the list while it is open", async () => {
    const p = await harness.open(dialogWindow("dlg-cleaner", { kind: "cleaner" }));
    await expect.poll(() => p.page.locator(".placeholder-body dd").first().textContent()).toBe("0");
    await p.setAnswer("list_downloads", ok([snapshot({ id: 1, status: "completed", downloaded: 1000 })]));
    await p.emit("vyk://event", { type: "list_changed" });
    await expect.poll(() => p.page.locator(".placeholder-body dd").first().textContent()).toBe("1");
  });
});
