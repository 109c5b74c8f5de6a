import { describe, expect, it } from "vitest";
import { createBackend } from "../../src/backend/backend";
import type { WindowSize } from "../../src/backend/types";
import { DIALOG_REQUEST_EVENT, handoverKey, takeHandover, type DialogRequest } from "../../src/backend/dialogRequest";
import { recordHandoverKey, takeRecordHandover } from "../../src/backend/recordHandover";
import { lookHandoverKey, takeLookHandover } from "../../src/backend/lookHandover";
import { defaultSettings, snapshot } from "../support/fixtures";
import { MemoryStorage } from "../support/memoryStorage";
import { createMockBridge, type MockConfig } from "../support/mockBridge";

type Backend = ReturnType<typeof createBackend>;

function setup(config: MockConfig = {}, now: () => number = () => 1_700_000_000_000) {
  const storage = new MemoryStorage();
  const { bridge, control } = createMockBridge(config);
  const backend = createBackend(bridge, { userAgent: "Mozilla/5.0 (X11; Linux x86_64)", storage: () => storage, now });
  const invoked = () => control.calls.filter((c) => c.api === "invoke").map((c) => [c.name, c.args]);
  const windowCalls = () => control.calls.filter((c) => c.api === "window").map((c) => [c.name, ...(c.args as unknown[])]);
  return { backend, control, storage, invoked, windowCalls };
}

const nullAnswers = (...commands: string[]) => Object.fromEntries(commands.map((c) => [c, { value: null }]));

describe("command members", () => {
  it("send camelCase argument objects with explicit nulls", async () => {
    const { backend, invoked } = setup({
      answers: nullAnswers("probe_url", "set_queue", "remove_downloads", "open_website", "native", "move_in_queue", "list_downloads", "get_download"),
    });
    await backend.probe("https://a.test/f.zip");
    await backend.probe("https://a.test/f.zip", "https://a.test/", [["Cookie", "x=1"]]);
    await backend.setQueue([1, 2], null);
    await backend.remove([3], true);
    await backend.openWebsite();
    await backend.moveInQueue(2, 7, -1);
    await backend.list();
    await backend.download(12);
    await backend.native("share").catch(() => {});
    expect(invoked()).toEqual([
      ["probe_url", { url: "https://a.test/f.zip", referrer: null, headers: null }],
      ["probe_url", { url: "https://a.test/f.zip", referrer: "https://a.test/", headers: [["Cookie", "x=1"]] }],
      ["set_queue", { ids: [1, 2], queueId: null }],
      ["remove_downloads", { ids: [3], deleteFiles: true }],
      ["open_website", { url: null }],
      ["move_in_queue", { queueId: 2, id: 7, delta: -1 }],
      ["list_downloads", {}],
      ["get_download", { id: 12 }],
      ["native", { cmd: "share", args: null }],
    ]);
  });

  it("hand the native side's error text back unchanged", async () => {
    const { backend } = setup({ answers: { redownload: { error: "stop the download first" } } });
    await expect(backend.redownload(4)).rejects.toBe("stop the download first");
  });
});

describe("file-dialog members", () => {
  it("invoke nothing and give nothing when the dialog is cancelled", async () => {
    const { backend, invoked } = setup();
    expect(await backend.exportTextFile([1])).toBeUndefined();
    expect(await backend.importTextFile()).toBeUndefined();
    expect(await backend.installTheme()).toBeUndefined();
    expect(await backend.pickFolder("D:\\Down")).toBeUndefined();
    expect(invoked()).toEqual([]);
  });

  it("pass the chosen path to the command with the dialog's filters", async () => {
    const { backend, control, invoked } = setup({
      dialogs: { openFile: "C:\\links.txt", saveFile: "C:\\out.txt" },
      answers: { read_links_file: { value: "https://a.test/1" }, export_links: { value: 2 } },
    });
    expect(await backend.importTextFile()).toBe("https://a.test/1");
    expect(await backend.exportTextFile([])).toBe(2);
    expect(invoked()).toEqual([
      ["read_links_file", { path: "C:\\links.txt" }],
      ["export_links", { path: "C:\\out.txt", ids: [] }],
    ]);
    expect(control.calls.filter((c) => c.api === "dialog").map((c) => c.args)).toEqual([
      { filters: [{ name: "Text", extensions: ["txt", "lst", "list", "csv"] }] },
      { defaultName: "vyk-links.txt", filters: [{ name: "Text", extensions: ["txt"] }] },
    ]);
  });
});

describe("event members", () => {
  it("reshape two-event payloads and remove both listeners at once", async () => {
    const { backend, control } = setup();
    const seen: unknown[] = [];
    const stopBrowser = await backend.onBrowser((e) => seen.push(e));
    const stopTheme = await backend.onThemeFile((e) => seen.push(e));
    const stopTray = await backend.onTray((e) => seen.push(e));
    control.emit("vyk://browser-add");
    control.emit("vyk://browser-batch", { added: 3, failed: 1 });
    control.emit("vyk://browser-batch", { added: 2, failed: 0, ids: [7, 8] });
    control.emit("vyk://theme-installed", { id: "neon", name: "Neon", name_fa: "نئون" });
    control.emit("vyk://theme-error", "the theme file is damaged");
    control.emit("vyk://tray", "start_all");
    control.emit("vyk://settings-changed");
    expect(seen).toEqual([
      { kind: "add" },
      { kind: "batch", added: 3, failed: 1, ids: [] },
      { kind: "batch", added: 2, failed: 0, ids: [7, 8] },
      { ok: true, id: "neon", name: "Neon", name_fa: "نئون" },
      { ok: false, error: "the theme file is damaged" },
      "start_all",
      "settings",
    ]);
    stopBrowser();
    stopTheme();
    stopTray();
    for (const event of ["vyk://browser-add", "vyk://browser-batch", "vyk://theme-installed", "vyk://theme-error", "vyk://tray", "vyk://settings-changed"]) {
      expect(control.listenerCount(event)).toBe(0);
    }
  });

  it("reads the clipboard as empty text when it cannot be read", async () => {
    const { backend, control } = setup({ clipboard: null });
    expect(await backend.readClipboard()).toBe("");
    control.setClipboard("https://a.test/x");
    expect(await backend.readClipboard()).toBe("https://a.test/x");
  });
});

describe("opening dialog windows", () => {
  const add = (url: string): DialogRequest => ({ kind: "add", url });

  it("gives Add windows asked for within one millisecond labels of their own, each with its request", async () => {
    const { backend, storage, windowCalls } = setup({}, () => 1000);
    await Promise.all([backend.openDialogWindow(add("https://a.test/1"), "Vyk", false), backend.openDialogWindow(add("https://a.test/2"), "Vyk", false)]);
    await backend.openDialogWindow(add("https://a.test/3"), "Vyk", false);
    const created = windowCalls().filter((c) => c[0] === "create").map((c) => c[1]);
    expect(created).toEqual(["dlg-add-1000", "dlg-add-1001", "dlg-add-1002"]);
    expect(created.map((label) => (takeHandover(storage, label as string) as { url: string }).url)).toEqual([
      "https://a.test/1",
      "https://a.test/2",
      "https://a.test/3",
    ]);
  });

  it("opens an Add dialog in the window the native side named, without handing the name on", async () => {
    const { backend, storage, windowCalls } = setup({}, () => 1000);
    await backend.openDialogWindow({ kind: "add", url: "", saveDir: "/in", window: "dlg-add-req-3" }, "Vyk", false);
    expect(windowCalls().filter((c) => c[0] === "create").map((c) => c[1])).toEqual(["dlg-add-req-3"]);
    expect(takeHandover(storage, "dlg-add-req-3")).toEqual({ kind: "add", url: "", saveDir: "/in" });
  });

  it("skips an Add label that a window already holds", async () => {
    const { backend, windowCalls } = setup({ windows: { "dlg-add-1000": { width: 780, height: 560, scaleFactor: 1 } } }, () => 1000);
    await backend.openDialogWindow(add(""), "Vyk", false);
    expect(windowCalls().filter((c) => c[0] === "create").map((c) => c[1])).toEqual(["dlg-add-1001"]);
  });

  it("creates a hidden, frameless, centred window sized by kind", async () => {
    const { backend, windowCalls } = setup();
    await backend.openDialogWindow({ kind: "options" }, "Veltrix Download Manager", true);
    await backend.openDialogWindow({ kind: "queues" }, "Veltrix Download Manager", true);
    await backend.openDialogWindow({ kind: "about" }, "Veltrix Download Manager", false);
    const options = windowCalls().filter((c) => c[0] === "open").map((c) => c[2]);
    expect(options).toEqual([
      expect.objectContaining({ url: "index.html?dialog=dlg-options", width: 1080, height: 740, minWidth: 780, minHeight: 240, visible: false, decorations: false, center: true, resizable: true }),
      expect.objectContaining({ url: "index.html?dialog=dlg-queues", width: 900, height: 560 }),
      expect.objectContaining({ url: "index.html?dialog=dlg-about", width: 780, height: 560, title: "Veltrix Download Manager" }),
    ]);
  });

  it("hands a new request with ids to an open window of its kind instead of dropping it", async () => {
    const { backend, control, storage, windowCalls } = setup({
      windows: { "dlg-delete": { width: 780, height: 400, scaleFactor: 1, minimized: true, visible: false } },
    });
    await backend.openDialogWindow({ kind: "delete", ids: [7, 8] }, "Vyk", false);
    // One call, answered by bringing the open window forward.
    expect(windowCalls().map((c) => c[0])).toEqual(["open"]);
    expect(control.windows["dlg-delete"]).toMatchObject({ minimized: false, visible: true });
    expect(JSON.parse(storage.getItem(handoverKey("dlg-delete"))!)).toEqual({ kind: "delete", ids: [7, 8] });
    expect(control.calls.filter((c) => c.api === "emit").map((c) => c.args)).toEqual([[DIALOG_REQUEST_EVENT, { label: "dlg-delete" }]]);
  });

  it("brings an open Options window forward and leaves its request alone", async () => {
    const { backend, control, storage, windowCalls } = setup({ windows: { "dlg-options": { width: 1080, height: 740, scaleFactor: 1 } } });
    await backend.openDialogWindow({ kind: "options", tab: "connection" }, "Vyk", true);
    expect(windowCalls().map((c) => c[0])).toEqual(["open"]);
    expect(storage.length).toBe(0);
    expect(control.calls.filter((c) => c.api === "emit")).toEqual([]);
  });

  it("waits for a window still being made rather than making it twice or taking its request", async () => {
    const { backend, storage, windowCalls } = setup();
    await Promise.all([
      backend.openDialogWindow({ kind: "options", tab: "network" }, "Vyk", true),
      backend.openDialogWindow({ kind: "options", tab: "sounds" }, "Vyk", true),
    ]);
    expect(windowCalls().map((c) => c[0])).toEqual(["open", "exists", "unminimize", "show", "setFocus"]);
    // The new window's page has not started yet: it still finds its own request.
    expect(takeHandover(storage, "dlg-options")).toEqual({ kind: "options", tab: "network" });
  });

  it("removes the hand-over and rejects with the shell's text when the window cannot be made", async () => {
    const { backend, storage } = setup({ createError: "webview failed" });
    await expect(backend.openDialogWindow({ kind: "batch", text: "x" }, "Vyk", false)).rejects.toBe("webview failed");
    expect(storage.length).toBe(0);
  });

  it("opens a Properties window or brings it forward", async () => {
    const { backend, windowCalls } = setup();
    await backend.openPropertiesWindow(12, "a.zip — Properties");
    await backend.openPropertiesWindow(12, "a.zip — Properties");
    const options = expect.objectContaining({ url: "index.html?props=12", width: 780, height: 640, minWidth: 520, minHeight: 380, visible: true, decorations: false });
    // The second call finds the window and brings it forward.
    expect(windowCalls()).toEqual([
      ["open", "props-12", options],
      ["open", "props-12", options],
    ]);
  });
});

describe("the Properties and dialog openers' one path", () => {
  const record = snapshot({ id: 12, downloaded: 400 });
  const earlier = { ...record, downloaded: 100 };
  const open = { width: 780, height: 560, scaleFactor: 1 };
  const openers: [string, string, (b: Backend) => Promise<void>][] = [
    ["Properties", "props-12", (b) => b.openPropertiesWindow(12, "p", record)],
    ["Move/Rename", "dlg-move", (b) => b.openDialogWindow({ kind: "move", id: 12 }, "Vyk", false, record)],
  ];
  // window: whether the label's window is there; waiting: a hand-over of an earlier request that
  // no page has read yet (the window is still being made).
  const cases: [string, boolean, boolean, string[], typeof record | undefined][] = [
    ["a new window is made in one call and handed the record", false, false, ["open"], record],
    ["an open window is brought forward in the same call and handed nothing", true, false, ["open"], undefined],
    ["a window still being made keeps the hand-over it has not read", true, true, ["exists", "unminimize", "show", "setFocus"], earlier],
    ["a window whose hand-over waits but that is gone is made anew", false, true, ["exists", "create"], record],
  ];
  describe.each(openers)("%s", (_, label, opening) => {
    it.each(cases)("%s", async (_, window, waiting, calls, handed) => {
      const { backend, storage, windowCalls } = setup({ windows: window ? { [label]: open } : {} });
      if (waiting) storage.setItem(recordHandoverKey(label), JSON.stringify(earlier));
      await opening(backend);
      expect(windowCalls().map((c) => c[0])).toEqual(calls);
      expect(takeRecordHandover(storage, label, 12)).toEqual(handed);
    });

    it("takes every hand-over back when the window cannot be made", async () => {
      const { backend, storage } = setup({ createError: "webview failed" });
      await expect(opening(backend)).rejects.toBe("webview failed");
      expect(storage.length).toBe(0);
    });
  });

  it.each([
    ["opened by itself, a Properties window loads apart from the caller's page", true],
    ["opened at the user's asking, it loads beside the caller's page", false],
  ])("%s", async (_, byItself) => {
    const { backend, windowCalls } = setup();
    await backend.openPropertiesWindow(12, "p", record, undefined, byItself);
    expect((windowCalls()[0][2] as { apart?: boolean }).apart === true).toBe(byItself);
  });
});

describe("the Properties window's record", () => {
  const record = snapshot({ id: 12, downloaded: 400 });

  it("is handed to a new window, not to one brought forward", async () => {
    const { backend, storage } = setup();
    await backend.openPropertiesWindow(12, "a.zip — Properties", record);
    expect(takeRecordHandover(storage, "props-12", 12)).toEqual(record);
    expect(storage.length).toBe(0);
    await backend.openPropertiesWindow(12, "a.zip — Properties", { ...record, downloaded: 900 });
    expect(storage.length).toBe(0);
  });

  it("is taken back when the window cannot be made", async () => {
    const { backend, storage } = setup({ createError: "webview failed" });
    await expect(backend.openPropertiesWindow(12, "a.zip — Properties", record)).rejects.toBe("webview failed");
    expect(storage.length).toBe(0);
  });

  it("still waiting to be read, is not taken by a second request for the window being made", async () => {
    const { backend, storage, windowCalls } = setup();
    await Promise.all([
      backend.openPropertiesWindow(12, "a.zip — Properties", record),
      backend.openPropertiesWindow(12, "a.zip — Properties", { ...record, downloaded: 900 }),
    ]);
    expect(windowCalls().map((c) => c[0])).toEqual(["open", "exists", "unminimize", "show", "setFocus"]);
    expect(takeRecordHandover(storage, "props-12", 12)).toEqual(record);
  });

  it.each([
    ["missing", undefined],
    ["not JSON", "{id: 12"],
    ["of another download", JSON.stringify({ ...record, id: 13 })],
  ])("a %s entry gives none and is not left behind", (_, text) => {
    const storage = new MemoryStorage();
    if (text !== undefined) storage.setItem(recordHandoverKey("props-12"), text);
    expect(takeRecordHandover(storage, "props-12", 12)).toBeUndefined();
    expect(storage.getItem(recordHandoverKey("props-12"))).toBeNull();
  });
});

describe("the record of a dialog of one download", () => {
  it.each([
    ["a Move/Rename window gets it", { kind: "move", id: 12 } as DialogRequest, "dlg-move", true],
    ["a Refresh window gets it", { kind: "refresh", id: 12 } as DialogRequest, "dlg-refresh", true],
    ["a Queues window, whose id is a queue's, does not", { kind: "queues", id: 12 } as DialogRequest, "dlg-queues", false],
  ])("%s", async (_, request, label, handed) => {
    const { backend, storage } = setup();
    const record = snapshot({ id: 12 });
    await backend.openDialogWindow(request, "Vyk", false, record);
    expect(takeRecordHandover(storage, label, 12)).toEqual(handed ? record : undefined);
  });
});

describe("the look a new window starts in", () => {
  const look = { settings: defaultSettings({ language: "fa" }), theme: { id: "carbon", css: ":root { --x: 1; }" } };
  const open = { width: 780, height: 560, scaleFactor: 1 };

  it.each([
    ["a new Properties window gets it", {}, (b: Backend) => b.openPropertiesWindow(12, "p", undefined, look), "props-12", true],
    ["a new dialog window gets it", {}, (b: Backend) => b.openDialogWindow({ kind: "move", id: 12 }, "Vyk", false, undefined, look), "dlg-move", true],
    ["a Properties window brought forward does not", { "props-12": open }, (b: Backend) => b.openPropertiesWindow(12, "p", undefined, look), "props-12", false],
    ["a dialog window brought forward does not", { "dlg-move": open }, (b: Backend) => b.openDialogWindow({ kind: "move", id: 12 }, "Vyk", false, undefined, look), "dlg-move", false],
  ])("%s", async (_, windows, opening, label, handed) => {
    const { backend, storage } = setup({ windows });
    await opening(backend);
    expect(takeLookHandover(storage, label)).toEqual(handed ? look : undefined);
  });

  it("is taken back when the window cannot be made", async () => {
    const { backend, storage } = setup({ createError: "webview failed" });
    await expect(backend.openPropertiesWindow(12, "p", undefined, look)).rejects.toBe("webview failed");
    await expect(backend.openDialogWindow({ kind: "about" }, "Vyk", false, undefined, look)).rejects.toBe("webview failed");
    expect(storage.length).toBe(0);
  });

  it.each([
    ["missing", undefined, undefined],
    ["not JSON", "{settings: 1", undefined],
    ["without settings", JSON.stringify({ theme: look.theme }), undefined],
    ["with a sheet that is no text", JSON.stringify({ settings: look.settings, theme: { id: "carbon", css: 4 } }), { settings: look.settings }],
  ])("a %s entry is not left behind", (_, text, taken) => {
    const storage = new MemoryStorage();
    if (text !== undefined) storage.setItem(lookHandoverKey("props-12"), text);
    expect(takeLookHandover(storage, "props-12")).toEqual(taken);
    expect(storage.getItem(lookHandoverKey("props-12"))).toBeNull();
  });
});

describe("hand-over", () => {
  it.each([
    ["missing", undefined],
    ["not JSON", "{kind: add"],
    ["no kind", JSON.stringify({ ids: [1] })],
  ])("a %s entry gives no request and is not left behind", (_, text) => {
    const storage = new MemoryStorage();
    if (text !== undefined) storage.setItem(handoverKey("dlg-delete"), text);
    expect(takeHandover(storage, "dlg-delete")).toBeUndefined();
    expect(storage.getItem(handoverKey("dlg-delete"))).toBeNull();
  });
});

describe("fitMainWindow", () => {
  const defaults: WindowSize = { width: 1163, height: 641, min_width: 860, min_height: 540 };
  const big: WindowSize = { width: 1280, height: 720, min_width: 1000, min_height: 600 };

  it.each([
    ["a window above the minimum is only given the minimum", { width: 900, height: 600, scaleFactor: 1 }, defaults, false, [["setMinSize", "main", { width: 860, height: 540 }]]],
    ["a window below the minimum grows to it", { width: 900, height: 600, scaleFactor: 1 }, big, false, [["setMinSize", "main", { width: 1000, height: 600 }], ["setSize", "main", { width: 1000, height: 600 }]]],
    ["another theme gives its size, centred", { width: 900, height: 600, scaleFactor: 1 }, big, true, [["setMinSize", "main", { width: 1000, height: 600 }], ["setSize", "main", { width: 1280, height: 720 }], ["center", "main"]]],
    ["sizes are compared in logical pixels", { width: 1600, height: 900, scaleFactor: 1.25 }, big, true, [["setMinSize", "main", { width: 1000, height: 600 }]]],
    ["a maximized window only gets the minimum", { width: 900, height: 600, scaleFactor: 1, maximized: true }, big, true, [["setMinSize", "main", { width: 1000, height: 600 }]]],
    ["a full-screen window only gets the minimum", { width: 900, height: 600, scaleFactor: 1, fullscreen: true }, big, true, [["setMinSize", "main", { width: 1000, height: 600 }]]],
  ] as const)("%s", async (_, window, size, reset, changes) => {
    const { backend, windowCalls } = setup({ windows: { main: { ...window } } });
    await backend.fitMainWindow(size, reset);
    const reads = new Set(["innerSize", "scaleFactor", "isMaximized", "isFullscreen"]);
    expect(windowCalls().filter((c) => !reads.has(c[0] as string))).toEqual(changes);
  });
});

describe("outside the shell", () => {
  it("renders on: commands fail with a text, dialogs are cancelled, the clipboard is empty", async () => {
    const backend = createBackend(null, { userAgent: "Mozilla/5.0", storage: () => new MemoryStorage(), now: Date.now });
    expect(backend.inShell).toBe(false);
    expect(backend.separateWindows).toBe(false);
    await expect(backend.list()).rejects.toBe("not running inside the Vyk desktop shell");
    await expect(backend.window.minimize()).rejects.toBe("not running inside the Vyk desktop shell");
    expect(await backend.importTextFile()).toBeUndefined();
    expect(await backend.readClipboard()).toBe("");
    expect(typeof (await backend.onEvent(() => {}))).toBe("function");
  });
});
