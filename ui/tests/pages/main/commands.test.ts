import { describe, expect, it, vi } from "vitest";
import { queue, snapshot } from "../../support/fixtures";
import { fail, harnessForFile, held, ok } from "../../support/pageHarness";
import { holdSettingsReloads, openMain, row, rowNames } from "./mainPage";

// Pages under load answer slowly; these cases drive many gestures each.
vi.setConfig({ testTimeout: 120_000 });

const harness = harnessForFile();

type P = Awaited<ReturnType<typeof openMain>>;

const list = [
  snapshot({
    id: 1,
    file_name: "done.zip",
    url: "https://a.example/done.zip",
    status: "completed",
    size: 10,
    downloaded: 10,
    finished_at: "2025-03-01T00:00:00Z",
  }),
  snapshot({
    id: 2,
    file_name: "paused.zip",
    url: "https://a.example/paused.zip",
    status: "paused",
    created_at: "2025-03-02T00:00:00Z",
  }),
  snapshot({
    id: 3,
    file_name: "failed.zip",
    status: "failed",
    error: "disk: full",
    created_at: "2025-03-03T00:00:00Z",
  }),
  snapshot({ id: 4, file_name: "queued.zip", status: "queued", queue_id: 1, created_at: "2025-03-04T00:00:00Z" }),
];

// The items of the open title-bar menu (and of its open sub-menu): label, hint, state.
function openMenuItems(p: P): Promise<string[]> {
  return p.page.locator(".menubar .menu button[role^=menuitem]").evaluateAll((buttons) =>
    buttons.map((b) => {
      const checked = b.getAttribute("aria-checked");
      return [
        b.querySelector(".grow")?.textContent,
        b.querySelector("kbd")?.textContent,
        (b as HTMLButtonElement).disabled ? "off" : "",
        checked === "true" ? "checked" : "",
      ]
        .filter(Boolean)
        .join(" | ");
    }),
  );
}

const menuButton = (p: P, label: string) => p.page.locator(".menubar-menu > button", { hasText: label });
const menuItem = (p: P, label: string) =>
  p.page.locator(".menubar .menu button").filter({ has: p.page.locator(".grow").getByText(label, { exact: true }) });

// The dialog windows asked for, with the request each was handed.
async function dialogWindows(p: P): Promise<{ label: string; request: unknown }[]> {
  const created = (await p.windowsMade()).map((c) => c[0] as string).filter((l) => l.startsWith("dlg-"));
  return Promise.all(
    created.map(async (label) => ({
      label: label.replace(/^dlg-add-\d+$/, "dlg-add-*"),
      request: JSON.parse((await p.storageItem(`vyk-dialog:${label}`)) ?? "null"),
    })),
  );
}

describe("the title bar's menus", () => {
  // Where each item's label starts, from the side the text starts at.
  const labelStarts = (p: P) =>
    p.page.locator(".menubar .menu button[role^=menuitem] .grow").evaluateAll((labels) =>
      labels.map((label) => {
        const r = label.getBoundingClientRect();
        return Math.round(getComputedStyle(label).direction === "rtl" ? window.innerWidth - r.right : r.left);
      }),
    );

  it.each(["en", "fa"])("in %s, Help's items without an icon line up with those that have one", async (language) => {
    const p = await openMain(harness, { list, settings: { language } });
    await p.page.locator(".menubar-menu > button").last().click();
    const starts = await labelStarts(p);
    expect(starts).toHaveLength(5);
    expect(new Set(starts).size).toBe(1);
    // A menu without icons (File) keeps no room for them.
    await p.page.keyboard.press("Escape");
    await p.page.locator(".menubar-menu > button").nth(1).click();
    const file = await labelStarts(p);
    const menu = await p.page.locator(".menubar .menu").evaluate((m) => {
      const r = m.getBoundingClientRect();
      return Math.round(getComputedStyle(m).direction === "rtl" ? window.innerWidth - r.right : r.left);
    });
    expect(new Set(file.map((start) => start - menu)).size).toBe(1);
    expect(file[0] - menu).toBeLessThan(starts[0] - menu);
  });

  it("open and close by the dismiss rule and show their items' states", async () => {
    const p = await openMain(harness, { list });
    await expect.poll(() => rowNames(p)).toHaveLength(4);

    await menuButton(p, "Tasks").click();
    expect(await openMenuItems(p)).toEqual([
      "Add new download | Ctrl+N",
      "Add batch download | Ctrl+B",
      "Import",
      "Export",
      "Start all unfinished",
      "Speed test",
    ]);
    // A second click on the label closes it; the first did not.
    await menuButton(p, "Tasks").click();
    expect(await p.page.locator(".menubar .menu").count()).toBe(0);

    await menuButton(p, "File").click();
    expect(await openMenuItems(p)).toEqual([
      "Open | off",
      "Open folder | off",
      "Move/Rename | off",
      "Delete | Del | off",
      "Delete all completed",
      "Properties | off",
    ]);
    await p.page.keyboard.press("Escape");
    expect(await p.page.locator(".menubar .menu").count()).toBe(0);

    // One paused download selected.
    await row(p, "paused.zip").locator(".check").click();
    await menuButton(p, "File").click();
    expect(await openMenuItems(p)).toEqual([
      "Open | off",
      "Open folder",
      "Move/Rename",
      "Delete | Del",
      "Delete all completed",
      "Properties",
    ]);
    // Switching to another application closes it.
    await p.page.evaluate(() => window.dispatchEvent(new Event("blur")));
    await expect.poll(() => p.page.locator(".menubar .menu").count()).toBe(0);

    await row(p, "done.zip").locator(".check").click();
    await menuButton(p, "Downloads").click();
    expect(await openMenuItems(p)).toEqual([
      "Resume",
      "Stop | off",
      "Stop all | off",
      "Queues",
      "Scheduler",
      "Speed Limiter",
      "Options | Ctrl+,",
    ]);
    await menuItem(p, "Speed Limiter").hover();
    expect(await openMenuItems(p)).toContain("Off | checked");
    // A disabled item does nothing and leaves the menu open.
    await menuItem(p, "Stop").click({ force: true });
    expect(await p.page.locator(".menubar .menu").count()).toBeGreaterThan(0);
    await menuItem(p, "Resume").click();
    expect(await p.page.locator(".menubar .menu").count()).toBe(0);
    expect(await p.invoked("start_downloads")).toEqual([{ ids: [2] }]);

    await menuButton(p, "File").click();
    await menuItem(p, "Delete all completed").click();
    await menuButton(p, "Help").click();
    await menuItem(p, "Vyk Website").click();
    expect(await p.invoked("open_website")).toEqual([{ url: null }]);
    await expect.poll(() => dialogWindows(p)).toEqual([{ label: "dlg-delete", request: { kind: "delete", ids: [1] } }]);
    expect(await p.problems()).toEqual([]);
  });

  it("one is open at a time: opening another closes the first, and the keyboard leaving one closes it", async () => {
    const p = await openMain(harness, { list });
    await expect.poll(() => rowNames(p)).toHaveLength(4);
    const menus = p.page.locator(".menubar .menu");
    const expanded = () =>
      p.page.locator(".menubar-menu > button").evaluateAll((buttons) => buttons.map((b) => b.getAttribute("aria-expanded")));
    const focused = (label: string) => menuButton(p, label).evaluate((b) => b === document.activeElement);

    // By the keyboard: Return opens Tasks, Tab goes through its items and on to File, which
    // closes it, and on to Downloads, whose Return opens only Downloads.
    await menuButton(p, "Tasks").focus();
    await p.page.keyboard.press("Enter");
    await expect.poll(() => menus.count()).toBe(1);
    let tabs = 0;
    while (!(await focused("File"))) {
      expect(++tabs).toBeLessThan(12);
      expect(await menus.count()).toBe(1);
      await p.page.keyboard.press("Tab");
    }
    await expect.poll(() => menus.count()).toBe(0);
    await p.page.keyboard.press("Tab");
    expect(await focused("Downloads")).toBe(true);
    await p.page.keyboard.press("Enter");
    await expect.poll(expanded).toEqual(["false", "false", "true", "false", "false"]);
    expect(await menus.count()).toBe(1);
    expect(await openMenuItems(p)).toContain("Options | Ctrl+,");
    // Shift+Tab back onto File leaves Downloads too.
    await p.page.keyboard.press("Shift+Tab");
    await expect.poll(() => menus.count()).toBe(0);

    // By the mouse: one click on another menu's label moves the open menu there.
    await menuButton(p, "View").click();
    await menuButton(p, "Help").click();
    await expect.poll(expanded).toEqual(["false", "false", "false", "false", "true"]);
    expect(await menus.count()).toBe(1);
    await menuButton(p, "Tasks").click();
    await expect.poll(expanded).toEqual(["true", "false", "false", "false", "false"]);
    expect(await menus.count()).toBe(1);
    expect(await p.problems()).toEqual([]);
  });

  it("View: themes, skins, fonts and language take effect at once, are saved and announced", async () => {
    const themes = [
      {
        id: "carbon",
        name: "Carbon",
        name_fa: "کربن",
        version: "1",
        author: "Veltrix",
        description: "",
        description_fa: "",
        swatch: [],
        builtin: true,
      },
      {
        id: "classic",
        name: "Classic",
        name_fa: "",
        version: "1",
        author: "Veltrix",
        description: "",
        description_fa: "",
        swatch: [],
        builtin: true,
      },
    ];
    const p = await openMain(harness, { list, settings: { ui_theme: "" }, answers: { theme_list: ok(themes) } });
    await expect.poll(() => rowNames(p)).toHaveLength(4);
    await holdSettingsReloads(p);
    const saved = async () =>
      (await p.invoked("save_settings")).map((a) => (a as { settings: Record<string, unknown> }).settings);

    await menuButton(p, "View").click();
    await menuItem(p, "Theme").hover();
    // An empty ui_theme counts as the default theme.
    expect(await openMenuItems(p)).toEqual(
      expect.arrayContaining(["Carbon | checked", "Classic", "Install theme…", "Appearance settings…"]),
    );
    await menuItem(p, "Classic").click();
    await menuButton(p, "View").click();
    await menuItem(p, "Toolbar skin").hover();
    await menuItem(p, "Pills").click();
    expect(await p.page.locator("html").getAttribute("data-skin")).toBe("pill");
    await menuButton(p, "View").click();
    await menuItem(p, "Disk space widget").click();
    await p.page.locator(".disk").waitFor();
    await menuButton(p, "View").click();
    await menuItem(p, "Language").hover();
    await menuItem(p, "فارسی").click();
    await expect.poll(() => p.page.locator("html").getAttribute("dir")).toBe("rtl");
    expect(await p.page.locator(".menubar-menu > button").allTextContents()).toEqual([
      "وظایف",
      "فایل",
      "دانلودها",
      "نما",
      "راهنما",
    ]);

    await expect.poll(async () => (await saved()).length).toBe(4);
    const all = await saved();
    expect(all.map((s) => [s.ui_theme, s.skin, s.show_disk_widget, s.language])).toEqual([
      ["classic", "default", false, "en"],
      ["classic", "pill", false, "en"],
      ["classic", "pill", true, "en"],
      ["classic", "pill", true, "fa"],
    ]);
    // Each save is announced once it is done, so other windows (an open Options window) follow.
    await expect
      .poll(async () => (await p.emitted("vyk://settings-changed")).length)
      .toBe(4);
    // The tray labels follow the language.
    const labels = (await p.invoked("set_tray_labels")) as { labels: Record<string, string> }[];
    expect(labels.at(-1)!.labels).toEqual({
      show: "نمایش Vyk",
      add: "افزودن دانلود جدید…",
      start_all: "شروع همه ناتمام‌ها",
      pause_all: "توقف همه",
      limiter: "محدودکننده سرعت",
      quit: "خروج",
      tooltip: "مدیر دانلود Veltrix",
    });
    expect(labels[0].labels.tooltip).toBe("Veltrix Download Manager");
  });

  it("the speed limiter switches between off and the remembered limit", async () => {
    const p = await openMain(harness, { list, settings: { speed_limit_kib: 0, speed_limiter_kib: 0 } });
    await expect.poll(() => rowNames(p)).toHaveLength(4);
    await holdSettingsReloads(p);
    const limiter = async (item: "On" | "Off") => {
      await menuButton(p, "Downloads").click();
      await menuItem(p, "Speed Limiter").hover();
      await menuItem(p, item).click();
    };
    await limiter("On");
    await limiter("Off");
    await menuButton(p, "Downloads").click();
    await menuItem(p, "Speed Limiter").hover();
    expect(await openMenuItems(p)).toContain("Off | checked");
    const saved = (await p.invoked("save_settings")) as { settings: { speed_limit_kib: number } }[];
    // A remembered limit of 0 counts as 1024 KiB/s.
    expect(saved.map((s) => s.settings.speed_limit_kib)).toEqual([1024, 0]);
  });

  it("Help: a found update opens its dialog, a failed check says why", async () => {
    const info = { current: "0.8.1", latest: "0.9.0", available: true, url: "https://example.com", notes: null };
    const p = await openMain(harness, { list, answers: { check_update: [{ value: info }] } });
    await expect.poll(() => rowNames(p)).toHaveLength(4);
    await menuButton(p, "Help").click();
    await menuItem(p, "Check for Updates").click();
    await expect.poll(() => dialogWindows(p)).toEqual([{ label: "dlg-update", request: { kind: "update", info } }]);
    await p.setAnswer("check_update", fail("update server returned HTTP 503"));
    await menuButton(p, "Help").click();
    await menuItem(p, "Check for Updates").click();
    await expect
      .poll(() => p.page.locator(".toast.err").allTextContents())
      .toEqual(["Could not check for updates: update server returned HTTP 503"]);
  });
});

describe("keys, paste and the address box", () => {
  it("every shortcut, and none while typing in a text box", async () => {
    const p = await openMain(harness, { list });
    await expect.poll(() => rowNames(p)).toHaveLength(4);
    const kinds = async () => (await dialogWindows(p)).map((d) => d.label);

    // Nothing selected: Delete does nothing.
    await p.page.keyboard.press("Delete");
    await p.page.keyboard.press("Control+n");
    await p.page.keyboard.press("Control+Shift+N");
    await p.page.keyboard.press("Control+b");
    await p.page.keyboard.press("Control+,");
    await expect.poll(kinds).toEqual(["dlg-add-*", "dlg-add-*", "dlg-batch", "dlg-options"]);
    const adds = (await p.windowsMade()).map((c) => c[0]).filter((l) => String(l).startsWith("dlg-add-"));
    expect(new Set(adds).size).toBe(2);

    await row(p, "failed.zip").locator(".check").click();
    await p.page.keyboard.press("Delete");
    await expect
      .poll(async () => (await dialogWindows(p)).at(-1))
      .toEqual({ label: "dlg-delete", request: { kind: "delete", ids: [3] } });

    // Keys that go to the address box are the box's own.
    const box = p.page.getByRole("textbox", { name: "Download address" });
    await box.click();
    await box.press("Control+n");
    await box.press("Delete");
    await box.press("Control+a");
    expect(await kinds()).toHaveLength(5);
    expect(await p.page.locator(".table tbody tr.selected").count()).toBe(1);
  });

  it("submitting the address box opens the Add dialog with the text as typed and empties the box", async () => {
    const p = await openMain(harness, { list });
    await expect.poll(() => rowNames(p)).toHaveLength(4);
    const box = p.page.getByRole("textbox", { name: "Download address" });
    await p.page.getByRole("button", { name: "Add download" }).click();
    await box.fill("  https://example.com/a b ");
    await box.press("Enter");
    await expect
      .poll(async () => (await dialogWindows(p)).map((d) => d.request))
      .toEqual([
        { kind: "add", url: "" },
        { kind: "add", url: "  https://example.com/a b " },
      ]);
    expect(await box.inputValue()).toBe("");
  });

  it("pasting one link outside a text box opens the Add dialog with it; anything else does nothing", async () => {
    const p = await openMain(harness, { list, answers: { theme_css: ok(".tb-search{display:flex}") } });
    await expect.poll(() => rowNames(p)).toHaveLength(4);
    const paste = (text: string, selector = "body") =>
      p.page.locator(selector).evaluate((el, t) => {
        const data = new DataTransfer();
        data.setData("text/plain", t);
        el.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
      }, text);
    for (const text of [
      "https://a.example/x https://b.example/y",
      "https://a.example/a b",
      "ftp://a.example/x",
      "see https://a.example/x",
    ]) {
      await paste(text);
    }
    await paste("https://c.example/in-search", ".tb-search input");
    await paste("  HTTPS://c.example/one?x=1  ");
    await expect
      .poll(async () => (await dialogWindows(p)).map((d) => d.request))
      .toEqual([{ kind: "add", url: "HTTPS://c.example/one?x=1" }]);
  });
});

describe("the toolbar and the footer", () => {
  it("tools follow the selection and run their actions", async () => {
    const running = snapshot({
      id: 5,
      file_name: "running.zip",
      status: "downloading",
      speed: 3 * 1024 * 1024,
      created_at: "2025-03-05T00:00:00Z",
    });
    const p = await openMain(harness, { list: [...list, running] });
    await expect.poll(() => rowNames(p)).toHaveLength(5);
    await p.page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: harness.server.origin });
    const enabled = () =>
      p.page
        .locator(".toolbar .tool")
        .evaluateAll((tools) =>
          tools.filter((t) => !(t as HTMLButtonElement).disabled).map((t) => t.getAttribute("data-tool")),
        );
    expect(await enabled()).toEqual(["stop-all", "options", "queues", "schedule", "speedtest"]);

    await row(p, "paused.zip").locator(".check").click();
    await row(p, "done.zip").locator(".check").click();
    expect(await enabled()).toEqual([
      "resume",
      "stop-all",
      "delete",
      "options",
      "queues",
      "schedule",
      "share",
      "speedtest",
    ]);
    await p.page.locator('.tool[data-tool="share"]').click();
    await expect.poll(() => p.page.locator(".toast").allTextContents()).toEqual(["Copied 2 links"]);
    expect(await p.page.evaluate(() => navigator.clipboard.readText())).toBe(
      "https://a.example/done.zip\nhttps://a.example/paused.zip",
    );

    await p.page.locator('.tool[data-tool="resume"]').click();
    await p.page.locator('.tool[data-tool="stop-all"]').click();
    await p.page.locator('.tool[data-tool="schedule"]').click();
    expect(await p.invoked("start_downloads")).toEqual([{ ids: [2] }]);
    expect(await p.invoked("pause_all")).toEqual([{}]);
    await expect
      .poll(async () => (await dialogWindows(p)).map((d) => d.request))
      .toEqual([{ kind: "queues", tab: "schedule" }]);

    // The footer: the current total speed in MB/s.
    expect(await p.page.locator(".foot-speed").textContent()).toBe("3.00 MB/s");
    expect(await p.page.locator(".foot-summary").textContent()).toBe(
      "1 active download • 3.00 MB/s • Disk free: 120 GB",
    );
  });

  it("Tasks: start all unfinished, import and export of links", async () => {
    const p = await openMain(harness, {
      list,
      queues: [queue({ id: 1, items: [4] })],
      dialogs: { openFile: "C:\\links.txt", saveFile: "C:\\out.txt" },
      answers: {
        read_links_file: [{ value: "nothing here\r\nftp://x" }],
        export_links: [{ when: { ids: [] }, value: 4 }, { value: 1 }],
      },
    });
    await expect.poll(() => rowNames(p)).toHaveLength(4);
    const task = async (...path: string[]) => {
      await menuButton(p, "Tasks").click();
      for (const label of path.slice(0, -1)) await menuItem(p, label).hover();
      await menuItem(p, path.at(-1)!).click();
    };
    // Paused and failed ones start; the queued one keeps waiting.
    await task("Start all unfinished");
    expect(await p.invoked("start_downloads")).toEqual([{ ids: [2, 3] }]);

    await task("Import", "Links from a text file…");
    await expect
      .poll(() => p.page.locator(".toast.err").allTextContents())
      .toEqual(["No http/https links were found in the file"]);
    await p.setAnswer("read_links_file", ok("a https://x.example/1 b"));
    await task("Import", "Links from a text file…");
    await expect
      .poll(async () => (await dialogWindows(p)).map((d) => d.request))
      .toEqual([{ kind: "batch", text: "a https://x.example/1 b" }]);

    // Each notice is looked for while it shows: a notice lasts 3.5 s, which a loaded machine may
    // spend between the two exports.
    const notices = () => p.page.locator(".toast:not(.err)").allTextContents();
    await task("Export", "All links to a text file…");
    await expect.poll(notices).toContain("Exported 4 links");
    await row(p, "done.zip").locator(".check").click();
    await task("Export", "Selected links to a text file…");
    await expect.poll(notices).toContain("Exported 1 link");
    expect(await p.invoked("export_links")).toEqual([
      { path: "C:\\out.txt", ids: [] },
      { path: "C:\\out.txt", ids: [1] },
    ]);
  });

  it("the speed test: live figures, results, and stopping", async () => {
    const p = await openMain(harness, { list, answers: { speed_test: held(), cancel_speed_test: ok(null) } });
    await expect.poll(() => rowNames(p)).toHaveLength(4);
    const button = p.page.locator(".footer .speedtest");
    const figures = () => p.page.locator(".footer .st-result").allTextContents();

    await button.click();
    expect(await button.textContent()).toBe("Testing…");
    expect(await button.getAttribute("aria-pressed")).toBe("true");
    expect(await figures()).toEqual(["0.00 Mbs", "— Mbs"]);
    await p.emit("vyk://speedtest", { phase: "down", mbps: 87.456 });
    await expect.poll(figures).toEqual(["87.46 Mbs", "— Mbs"]);
    await p.emit("vyk://speedtest", { phase: "up", mbps: 12.5 });
    await expect.poll(figures).toEqual(["87.46 Mbs", "12.50 Mbs"]);
    expect(await p.page.locator(".footer .st-up").getAttribute("class")).toContain("live");
    const first = (await p.calls()).find((c) => c.name === "speed_test")!;
    await p.settle(first.id, ok({ down_mbps: 90.1, up_mbps: 13 }));
    await expect.poll(figures).toEqual(["90.10 Mbs", "13.00 Mbs"]);
    expect(await button.textContent()).toBe("Speed Test :");

    // A new run clears the results; stopping it leaves none.
    await button.click();
    await button.click();
    expect(await p.invoked("cancel_speed_test")).toEqual([{}]);
    await expect.poll(() => p.page.locator(".toast").allTextContents()).toEqual(["Speed test stopped"]);
    expect(await figures()).toEqual(["— Mbs", "— Mbs"]);
    // The stopped run's late reply changes nothing.
    const second = (await p.calls()).filter((c) => c.name === "speed_test")[1];
    await p.settle(second.id, ok(null));
    expect(await figures()).toEqual(["— Mbs", "— Mbs"]);
  });

  it("the window buttons: Maximize reads Restore while maximised", async () => {
    const p = await openMain(harness, { list });
    const max = p.page.locator(".winctl button").nth(1);
    await expect.poll(() => max.getAttribute("aria-label")).toBe("Maximize");
    await max.click();
    await p.page.setViewportSize({ width: 1200, height: 700 });
    await expect.poll(() => max.getAttribute("aria-label")).toBe("Restore");
    await max.click();
    await p.page.setViewportSize({ width: 1163, height: 641 });
    await expect.poll(() => max.getAttribute("aria-label")).toBe("Maximize");
    await p.page.locator(".winctl .close").click();
    await p.page.locator(".winctl button").first().click();
    expect(
      (await p.windowCalls()).filter(([n]) => ["toggleMaximize", "close", "minimize"].includes(n as string)),
    ).toEqual([
      ["toggleMaximize", "main"],
      ["toggleMaximize", "main"],
      ["close", "main"],
      ["minimize", "main"],
    ]);
  });
});
