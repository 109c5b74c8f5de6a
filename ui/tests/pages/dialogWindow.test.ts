import { describe, expect, it } from "vitest";
import { DIALOG_REQUEST_EVENT } from "../../src/backend/dialogRequest";
import { playBurst } from "../support/burst";
import { defaultSettings, snapshot } from "../support/fixtures";
import { fail, harnessForFile, held, ok, type Harness, type OpenOptions } from "../support/pageHarness";
import { stopClock } from "./main/mainPage";

const harness = harnessForFile();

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

// A window whose settings cannot be loaded shows the failure in a frame of its own; a long text
// makes a tall dialog, whatever the views look like.
function failedWindow(errorText: string, extra: OpenOptions = {}): OpenOptions {
  const options = dialogWindow("dlg-options", { kind: "options" }, extra);
  return { ...options, answers: { ...options.answers, get_settings: fail(errorText) } };
}

const title = (p: Awaited<ReturnType<Harness["open"]>>) => p.page.locator(".window-frame .dialog-title").textContent();

describe("a dialog window", () => {
  it("takes its request out of local storage, then is measured, centred, shown and focused", async () => {
    const p = await harness.open(dialogWindow("dlg-about", { kind: "about" }));
    await expect.poll(() => p.windowCalls("setFocus")).toHaveLength(1);
    expect(await p.storageItem("vyk-dialog:dlg-about")).toBeNull();
    const changes = (await p.windowCalls()).filter(([name]) => ["setSize", "center", "show", "setFocus"].includes(name as string));
    expect(changes).toEqual([
      ["setSize", "dlg-about", { width: 780, height: Math.max(240, (await naturalHeight(p)) + 2) }],
      ["center", "dlg-about"],
      ["show", "dlg-about"],
      ["setFocus", "dlg-about"],
    ]);
    expect(await p.page.title()).toBe("About Veltrix Download Manager");
    expect(await p.windowCalls("setTitle")).toEqual([["dlg-about", "About Veltrix Download Manager"]]);
    expect(await p.problems()).toEqual([]);
  });

  it("gives its dialog only the requested downloads that are still listed", async () => {
    const p = await harness.open(dialogWindow("dlg-delete", { kind: "delete", ids: [1, 2, 999] }));
    await expect.poll(() => title(p)).toBe("Delete 2 downloads?");
  });

  it.each([
    ["a tall dialog is held to the monitor's height less 80", 400, { name: "m", width: 2000, height: 1000, scaleFactor: 2 }, 420],
    ["without a monitor a tall dialog gets 900", 400, null, 900],
    ["a small dialog is 240 high", 1, null, 240],
  ])("%s", async (_, lines, monitor, height) => {
    const text = Array.from({ length: lines }, (_, i) => `line ${i}`).join("\n");
    const p = await harness.open({ ...failedWindow(text), monitor, viewport: { width: 780, height: 1200 } });
    await expect.poll(() => p.windowCalls("setSize")).toEqual([["dlg-options", { width: 780, height }]]);
  });

  it("closes itself when its download is gone", async () => {
    const p = await harness.open(dialogWindow("dlg-move", { kind: "move", id: 4711 }));
    await expect.poll(() => p.windowCalls("close")).toEqual([["dlg-move"]]);
    expect(await p.windowCalls("show")).toEqual([]);
  });

  it("shows why its settings could not be loaded instead of closing", async () => {
    const p = await harness.open(failedWindow("settings.json is locked"));
    await expect.poll(() => p.windowCalls("show")).toEqual([["dlg-options"]]);
    expect(await p.page.locator(".window-frame .error-text").textContent()).toBe("settings.json is locked");
    expect(await p.page.locator(".toast.err").textContent()).toBe("settings.json is locked");
    expect(await p.windowCalls("close")).toEqual([]);
    await p.page.locator(".window-frame footer .btn").click();
    await expect.poll(() => p.windowCalls("close")).toEqual([["dlg-options"]]);
  });

  it("takes a new request for its kind in place of the one it shows", async () => {
    const p = await harness.open(dialogWindow("dlg-delete", { kind: "delete", ids: [1] }));
    await expect.poll(() => title(p)).toBe("Delete 1 download?");
    await p.page.evaluate(() => localStorage.setItem("vyk-dialog:dlg-delete", JSON.stringify({ kind: "delete", ids: [2, 3] })));
    await p.emit(DIALOG_REQUEST_EVENT, { label: "dlg-other" });
    await p.emit(DIALOG_REQUEST_EVENT, { label: "dlg-delete" });
    await expect.poll(() => title(p)).toBe("Delete 2 downloads?");
    expect(await p.storageItem("vyk-dialog:dlg-delete")).toBeNull();
  });

  it("keeps at most three error toasts, the newest", async () => {
    const p = await harness.open(dialogWindow("dlg-about", { kind: "about" }));
    await expect.poll(() => p.windowCalls("show")).toHaveLength(1);
    // The stack is read once all five came: with the clock stopped none ages out meanwhile.
    await stopClock(p);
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
    const p = await harness.open({
      ...dialogWindow("dlg-delete", { kind: "delete", ids: [1, 2] }),
      answers: { get_settings: ok(defaultSettings()), get_queues: ok([]), list_downloads: ok([downloads[0]]), theme_css: ok("") },
    });
    await expect.poll(() => title(p)).toBe("Delete 1 download?");
    await p.setAnswer("list_downloads", ok(downloads.slice(0, 2)));
    await p.emit("vyk://event", { type: "list_changed" });
    await expect.poll(() => title(p)).toBe("Delete 2 downloads?");
  });

  it("reads the list a bounded number of times in a burst of links", async () => {
    const p = await harness.open({
      ...dialogWindow("dlg-delete", { kind: "delete", ids: [1, 2] }),
      answers: { get_settings: ok(defaultSettings()), get_queues: ok([]), list_downloads: ok([downloads[0]]), theme_css: ok("") },
    });
    await expect.poll(() => title(p)).toBe("Delete 1 download?");
    const template = snapshot({ id: 0, size: 20_000 });
    const listed = [downloads[0]];
    const { durationMs } = await playBurst(p, { links: 200, firstId: 2, stepMs: 5, template, listed });
    // The second of the ids asked for is the burst's first download.
    await expect.poll(() => title(p)).toBe("Delete 2 downloads?");
    expect((await p.invoked("list_downloads")).length).toBeLessThanOrEqual(3 + Math.ceil(durationMs / 250));
  });

  it.each([
    ["batch", { kind: "batch" }, false],
    ["options", { kind: "options" }, false],
    ["about", { kind: "about" }, false],
    ["move", { kind: "move", id: 3 }, true],
    ["cleaner", { kind: "cleaner" }, true],
    ["queues", { kind: "queues" }, true],
  ])("reads the list of downloads only when its dialog shows downloads (%s)", async (kind, request, reads) => {
    const p = await harness.open(dialogWindow(`dlg-${kind}`, request));
    await expect.poll(() => p.windowCalls("setFocus")).toHaveLength(1);
    await p.emit("vyk://event", { type: "list_changed" });
    await p.frames();
    expect((await p.invoked("list_downloads")).length > 0).toBe(reads);
  });

  it("draws a dialog of one download from the record handed over, then reads the list", async () => {
    const handed = snapshot({ id: 3, file_name: "handed.zip" });
    const p = await harness.open({
      ...dialogWindow("dlg-move", { kind: "move", id: 3 }),
      storage: {
        "vyk-dialog:dlg-move": JSON.stringify({ kind: "move", id: 3 }),
        "vyk-record:dlg-move": JSON.stringify(handed),
      },
      answers: { get_settings: ok(defaultSettings()), get_queues: ok([]), list_downloads: held(), theme_css: ok("") },
    });
    await expect.poll(() => p.windowCalls("ready")).toEqual([["dlg-move"]]);
    expect(await p.page.getByLabel("File name").inputValue()).toBe("handed.zip");
    expect(await p.storageItem("vyk-record:dlg-move")).toBeNull();
    // Read once drawn: a download gone meanwhile closes the window.
    let list = 0;
    await expect
      .poll(async () => (list = (await p.calls()).find((c) => c.name === "list_downloads")?.id ?? 0))
      .toBeGreaterThan(0);
    await p.settle(list, ok([]));
    await expect.poll(() => p.windowCalls("close")).toEqual([["dlg-move"]]);
  });

  it("shows the focus of its first field at once when it opens, and fades a focus moved later", async () => {
    const p = await harness.open({
      ...dialogWindow("dlg-batch", { kind: "batch" }),
      answers: { get_settings: ok(defaultSettings()), get_queues: held(), theme_css: ok("") },
    });
    // Every transition the page starts, from before the dialog is drawn.
    await p.page.evaluate(() => {
      const w = window as unknown as { transitions: string[] };
      w.transitions = [];
      document.addEventListener("transitionrun", (e) => w.transitions.push(`${(e.target as Element).tagName} ${e.propertyName}`));
    });
    const queues = (await p.calls()).find((c) => c.name === "get_queues")!;
    await p.settle(queues.id, ok([]));
    await expect.poll(() => p.windowCalls("ready")).toHaveLength(1);
    await p.frames();
    const field = p.page.locator(".batch-form textarea");
    await expect.poll(() => field.evaluate((e) => e === document.activeElement)).toBe(true);
    await expect.poll(() => p.page.locator("html").getAttribute("class")).not.toContain("opening");
    const transitions = () => p.page.evaluate(() => (window as unknown as { transitions: string[] }).transitions);
    expect((await transitions()).filter((t) => t.startsWith("TEXTAREA"))).toEqual([]);
    // Once open, focus moves fade as anywhere else.
    await field.evaluate((e: HTMLTextAreaElement) => {
      e.blur();
      e.focus();
    });
    await expect.poll(async () => (await transitions()).filter((t) => t.startsWith("TEXTAREA"))).not.toEqual([]);
  });
});
