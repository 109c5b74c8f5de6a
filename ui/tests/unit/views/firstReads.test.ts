import { describe, expect, it } from "vitest";
import { createBackend } from "../../../src/backend/backend";
import { askFirst } from "../../../src/views/firstReads";
import { defaultSettings, snapshot } from "../../support/fixtures";
import { MemoryStorage } from "../../support/memoryStorage";
import { createMockBridge, type Answer } from "../../support/mockBridge";

const download = snapshot({ id: 3, file_name: "a.bin" });

function setup(answers: Record<string, Answer> = {}, sheetFetched: Promise<void> = Promise.resolve()) {
  const storage = new MemoryStorage();
  const { bridge, control } = createMockBridge({
    answers: {
      list_downloads: { value: [download] },
      get_settings: { value: defaultSettings({ ui_theme: "aurora" }) },
      get_queues: { value: [] },
      disk_space: { value: null },
      theme_list: { value: [] },
      ...answers,
    },
  });
  const backend = createBackend(bridge, { userAgent: "Mozilla/5.0 (X11; Linux x86_64)", storage: () => storage, now: () => 0 });
  const sheets: string[] = [];
  const first = askFirst(backend, (id) => {
    sheets.push(id);
    return sheetFetched;
  });
  const invoked = () => control.calls.filter((c) => c.api === "invoke").map((c) => c.name);
  return { control, first, sheets, invoked };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("the main window's first reads", () => {
  it("go out at once, together, and each answer is handed out once", async () => {
    const { first, invoked } = setup();
    expect([...invoked()].sort()).toEqual(["disk_space", "get_queues", "get_settings", "list_downloads"]);
    // The theme list, slow to answer, once the theme sheet has come.
    await flush();
    expect(invoked().slice(4)).toEqual(["theme_list"]);
    expect(await first.list()).toEqual([download]);
    expect(first.list()).toBeUndefined();
    expect(await first.queues()).toEqual([]);
    expect(first.queues()).toBeUndefined();
    expect(invoked()).toHaveLength(5);
  });

  it.each([
    ["the theme the settings name", "aurora", "aurora"],
    ["the default theme when they name none", "", "carbon"],
  ])("fetch %s as soon as the settings come", async (_, uiTheme, expected) => {
    const { first, sheets } = setup({ get_settings: { value: defaultSettings({ ui_theme: uiTheme }) } });
    await first.settings();
    await flush();
    expect(sheets).toEqual([expected]);
  });

  it("hand a failed read to its taker as the failure, and fetch no sheet without settings", async () => {
    const { first, sheets } = setup({ get_settings: { error: "no settings" } });
    await expect(first.settings()).rejects.toBe("no settings");
    await flush();
    expect(sheets).toEqual([]);
  });

  it.each([
    ["list_changed", { list: true, queues: false, settings: false, tray: [] }],
    ["completed", { list: true, queues: false, settings: false, tray: [] }],
    ["failed", { list: true, queues: false, settings: false, tray: [] }],
    ["queues_changed", { list: false, queues: true, settings: false, tray: [] }],
    ["queue_finished", { list: false, queues: true, settings: false, tray: [] }],
    ["progress", { list: false, queues: false, settings: false, tray: [] }],
  ])("note what a %s event before the window's own subscription made stale", async (type, stale) => {
    const { control, first } = setup();
    await flush();
    control.emit("vyk://event", { type, data: type === "progress" ? [download] : download });
    expect(first.takeStale()).toEqual(stale);
  });

  it("note a settings change, and stop watching once taken", async () => {
    const { control, first } = setup();
    await flush();
    expect(control.listenerCount("vyk://event")).toBe(1);
    control.emit("vyk://settings-changed", null);
    expect(first.takeStale()).toEqual({ list: false, queues: false, settings: true, tray: [] });
    await flush();
    expect(control.listenerCount("vyk://event")).toBe(0);
    expect(control.listenerCount("vyk://settings-changed")).toBe(0);
    control.emit("vyk://event", { type: "list_changed" });
    expect(first.takeStale()).toEqual({ list: false, queues: false, settings: true, tray: [] });
  });

  it("keep what the tray asked before the window's own subscription, to be carried out once", async () => {
    const { control, first } = setup();
    await flush();
    control.emit("vyk://tray", "add");
    control.emit("vyk://settings-changed", null);
    control.emit("vyk://tray", "start_all");
    expect(first.takeStale()).toEqual({ list: false, queues: false, settings: true, tray: ["add", "start_all"] });
    expect(first.takeStale().tray).toEqual([]);
  });

  it("hand the answers themselves to the first render once they have come, in place of the reads", async () => {
    const { first, invoked } = setup();
    await first.arrived;
    expect(first.answered.list()).toEqual([download]);
    expect(first.answered.list()).toBeUndefined();
    expect(first.list()).toBeUndefined();
    expect(first.answered.queues()).toEqual([]);
    expect(first.answered.settings()?.ui_theme).toBe("aurora");
    expect(first.settings()).toBeUndefined();
    expect(invoked()).toHaveLength(5);
  });

  it("show the settings for the page's first look as often as asked, without handing them out", async () => {
    const { control, first } = setup({ get_settings: { defer: true } });
    await flush();
    expect(first.look()).toBeUndefined();
    const call = control.calls.find((c) => c.name === "get_settings")!;
    control.settle(call.id, { value: defaultSettings({ ui_theme: "aurora" }) });
    await flush();
    expect(first.look()?.ui_theme).toBe("aurora");
    expect(first.look()?.ui_theme).toBe("aurora");
    expect(first.answered.settings()?.ui_theme).toBe("aurora");
    expect(first.answered.settings()).toBeUndefined();
  });

  it("hand no answer before it has come, nor once its read was taken", async () => {
    const { control, first } = setup({ list_downloads: { defer: true } });
    await flush();
    expect(first.answered.list()).toBeUndefined();
    const read = first.list();
    expect(read).toBeDefined();
    const call = control.calls.find((c) => c.name === "list_downloads")!;
    control.settle(call.id, { value: [download] });
    expect(await read).toEqual([download]);
    expect(first.answered.list()).toBeUndefined();
  });

  it.each([
    ["the list", "list_downloads"],
    ["the settings", "get_settings"],
    ["the queues", "get_queues"],
  ])("have arrived only once %s has been answered, a failure too", async (_, held) => {
    const { control, first } = setup({ [held]: { defer: true } });
    let arrived = false;
    void first.arrived.then(() => (arrived = true));
    await flush();
    expect(arrived).toBe(false);
    control.settle(control.calls.find((c) => c.name === held)!.id, { error: "gone" });
    await first.arrived;
  });

  it("have arrived only once the theme sheet the settings name has been fetched", async () => {
    let fetched: () => void = () => {};
    const { first, sheets } = setup({}, new Promise<void>((resolve) => (fetched = resolve)));
    let arrived = false;
    void first.arrived.then(() => (arrived = true));
    await flush();
    expect(sheets).toEqual(["aurora"]);
    expect(arrived).toBe(false);
    fetched();
    await first.arrived;
  });
});
