import { describe, expect, it } from "vitest";
import { createBackend } from "../../../src/backend/backend";
import { askFirst } from "../../../src/views/firstReads";
import { defaultSettings, snapshot } from "../../support/fixtures";
import { MemoryStorage } from "../../support/memoryStorage";
import { createMockBridge, type Answer } from "../../support/mockBridge";

const download = snapshot({ id: 3, file_name: "a.bin" });

function setup(answers: Record<string, Answer> = {}) {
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
  const first = askFirst(backend, (id) => sheets.push(id));
  const invoked = () => control.calls.filter((c) => c.api === "invoke").map((c) => c.name);
  return { control, first, sheets, invoked };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("the main window's first reads", () => {
  it("go out at once, together, and each answer is handed out once", async () => {
    const { first, invoked } = setup();
    expect([...invoked()].sort()).toEqual(["disk_space", "get_queues", "get_settings", "list_downloads", "theme_list"]);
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
    ["list_changed", { list: true, queues: false, settings: false }],
    ["completed", { list: true, queues: false, settings: false }],
    ["failed", { list: true, queues: false, settings: false }],
    ["queues_changed", { list: false, queues: true, settings: false }],
    ["queue_finished", { list: false, queues: true, settings: false }],
    ["progress", { list: false, queues: false, settings: false }],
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
    expect(first.takeStale()).toEqual({ list: false, queues: false, settings: true });
    await flush();
    expect(control.listenerCount("vyk://event")).toBe(0);
    expect(control.listenerCount("vyk://settings-changed")).toBe(0);
    control.emit("vyk://event", { type: "list_changed" });
    expect(first.takeStale()).toEqual({ list: false, queues: false, settings: true });
  });
});
