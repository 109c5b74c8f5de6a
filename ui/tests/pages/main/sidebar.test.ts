import { describe, expect, it, vi } from "vitest";
import { queue, snapshot } from "../../support/fixtures";
import { focusLook, focusRingShown, tabOnto } from "../../support/focusRing";
import { harnessForFile, ok } from "../../support/pageHarness";
import { holdSettingsReloads, openMain, row, rowNames, selectedNames, stopClock } from "./mainPage";

// Pages under load answer slowly; these cases drive many gestures each.
vi.setConfig({ testTimeout: 120_000 });

const harness = harnessForFile();

type P = Awaited<ReturnType<typeof openMain>>;

const GiB = 1024 ** 3;

const list = [
  snapshot({ id: 1, file_name: "a.mp3", category: "Musics", status: "completed", created_at: "2025-03-01T00:00:00Z" }),
  snapshot({
    id: 2,
    file_name: "b.mp3",
    category: "Musics",
    status: "downloading",
    created_at: "2025-03-02T00:00:00Z",
  }),
  snapshot({ id: 3, file_name: "c.bin", category: "General", status: "failed", created_at: "2025-03-03T00:00:00Z" }),
  snapshot({ id: 4, file_name: "d.zip", category: "Compressed", status: "paused", created_at: "2025-03-04T00:00:00Z" }),
  snapshot({
    id: 5,
    file_name: "e.bin",
    category: "Custom",
    status: "queued",
    queue_id: 7,
    created_at: "2025-03-05T00:00:00Z",
  }),
  snapshot({
    id: 6,
    file_name: "f.bin",
    category: "Custom",
    status: "queued",
    queue_id: 7,
    created_at: "2025-03-06T00:00:00Z",
  }),
];
const queues = [
  queue({ id: 7, name: "Main queue", items: [5, 1, 6] }),
  queue({ id: 8, name: "Night queue", items: [] }),
  queue({ id: 9, name: "Busy queue", items: [2], running: true }),
];

// Each entry of the filter tree as "label count", "*" marking the current one.
function tree(p: P): Promise<string[]> {
  return p.page
    .locator(".sidebar .nav .nav-item")
    .evaluateAll((items) =>
      items.map((i) =>
        [
          i.classList.contains("active") ? "*" : "",
          i.querySelector(".grow")?.textContent,
          i.querySelector(".count")?.textContent,
        ]
          .filter(Boolean)
          .join(" "),
      ),
    );
}

const entry = (p: P, label: string) =>
  p.page.locator(".sidebar .nav .nav-item").filter({ has: p.page.locator(".grow").getByText(label, { exact: true }) });

describe("the filter tree", () => {
  it("counts the whole list, filters it and empties the selection", async () => {
    const p = await openMain(harness, { list, queues });
    await expect.poll(() => rowNames(p)).toHaveLength(6);
    expect(await tree(p)).toEqual([
      "* All Downloads 6",
      "Musics 2",
      "Compressed 1",
      "Videos",
      "Programs",
      "Documents",
      "APKs",
      "Images",
      "General 1",
      "Unfinished 5",
      "Finished 1",
      "Queues",
    ]);

    await row(p, "a.mp3").locator(".check").click();
    await entry(p, "Musics").click();
    expect(await rowNames(p)).toEqual(["b.mp3", "a.mp3"]);
    expect(await selectedNames(p)).toEqual([]);
    await entry(p, "General").click();
    expect(await rowNames(p)).toEqual(["c.bin"]);
    await entry(p, "Unfinished").click();
    expect(await rowNames(p)).toEqual(["f.bin", "e.bin", "d.zip", "c.bin", "b.mp3"]);
    await entry(p, "Finished").click();
    expect(await rowNames(p)).toEqual(["a.mp3"]);

    // The chevron folds the group without choosing it; "Queues" only ever folds.
    await entry(p, "All Downloads").locator(".chev").click();
    expect(await tree(p)).toEqual(["All Downloads 6", "Unfinished 5", "* Finished 1", "Queues"]);
    await entry(p, "Queues").click();
    expect(await rowNames(p)).toEqual(["a.mp3"]);
    expect(await tree(p)).toEqual([
      "All Downloads 6",
      "Unfinished 5",
      "* Finished 1",
      "Queues",
      "Main queue 3",
      "Night queue",
      "Busy queue running",
    ]);

    // A queue shows its rows in its own order, whatever the sort.
    await p.page.locator("th.col-name button").click();
    await entry(p, "Main queue").click();
    expect(await rowNames(p)).toEqual(["e.bin", "a.mp3", "f.bin"]);
    // A queue that is gone selects nothing.
    await p.setAnswer("get_queues", ok([queues[1]]));
    await p.emit("vyk://event", { type: "queues_changed" });
    await expect.poll(() => rowNames(p)).toEqual([]);
    expect(await p.page.locator(".empty b").textContent()).toBe("No downloads here");
    await p.page.getByRole("button", { name: "Add a download" }).click();
    await expect
      .poll(async () => (await p.windowsMade()).map((c) => String(c[0]).replace(/\d+$/, "*")))
      .toEqual(["dlg-add-*"]);
  });

  it("the flat navigation a theme may show: statuses (paused with failed), categories and queues", async () => {
    const p = await openMain(harness, { list, queues, answers: { theme_css: ok(".nav-alt,.rail{display:flex}") } });
    await expect.poll(() => rowNames(p)).toHaveLength(6);
    const alt = (label: string) =>
      p.page.locator(".nav-alt .alt-item").filter({ has: p.page.locator(".grow").getByText(label, { exact: true }) });
    const badges = await p.page
      .locator(".nav-alt .alt-item")
      .evaluateAll((items) =>
        items.map((i) =>
          `${i.querySelector(".grow")?.textContent} ${i.querySelector(".badge")?.className ?? ""} ${i.querySelector(".badge")?.textContent ?? ""}`.trim(),
        ),
      );
    expect(badges.slice(0, 5)).toEqual([
      "All badge 6",
      "Downloading badge hot 1",
      "Completed badge 1",
      "Paused badge 2",
      "Queued badge 2",
    ]);
    expect(badges.slice(-3)).toEqual(["Main queue badge 3", "Night queue", "Busy queue badge 1"]);

    await alt("Paused").click();
    expect(await rowNames(p)).toEqual(["d.zip", "c.bin"]);
    expect(await alt("Paused").getAttribute("aria-current")).toBe("page");
    await alt("Queued").click();
    expect(await rowNames(p)).toEqual(["f.bin", "e.bin"]);
    await p.page.locator('.rail [data-rail="downloading"]').click();
    expect(await rowNames(p)).toEqual(["b.mp3"]);
    expect(await p.page.locator(".rail .on").getAttribute("data-rail")).toBe("downloading");
    expect(await alt("Downloading").getAttribute("class")).toBe("alt-item active");
  });
});

describe("quick controls", () => {
  it("sliders save once, 350 ms after the last move, with every moved value; toggles save at once", async () => {
    const p = await openMain(harness, {
      settings: { max_concurrent: 0, max_connections: 16, speed_limit_kib: 0, speed_limiter_kib: 700 },
    });
    await p.page.locator(".quick").waitFor();
    await holdSettingsReloads(p);
    await stopClock(p);
    const sliders = p.page.locator(".quick .range");
    const values = () => p.page.locator(".quick-row b").allTextContents();
    const saved = async () =>
      (await p.invoked("save_settings")).map((a) => (a as { settings: Record<string, unknown> }).settings);

    // No limit (0) shows 4.
    expect(await values()).toEqual(["4", "16"]);
    await sliders.nth(0).fill("7");
    expect(await values()).toEqual(["7", "16"]);
    await p.page.clock.runFor(200);
    await sliders.nth(1).fill("24");
    await p.page.clock.runFor(349);
    expect(await saved()).toEqual([]);
    await p.page.clock.runFor(2);
    await expect.poll(saved).toHaveLength(1);
    expect((await saved())[0]).toMatchObject({ max_concurrent: 7, max_connections: 24 });

    await p.page.getByRole("button", { name: "Speed limiter" }).click();
    await p.page.locator(".quick-toggle", { hasText: "Categories" }).click();
    await expect.poll(saved).toHaveLength(3);
    const [, limiter, categories] = await saved();
    expect(limiter).toMatchObject({ speed_limit_kib: 700, organize_by_category: true });
    expect(categories).toMatchObject({ speed_limit_kib: 700, organize_by_category: false });
    expect(await p.page.getByRole("button", { name: "Speed limiter" }).getAttribute("aria-pressed")).toBe("true");
    await expect
      .poll(async () => (await p.emitted("vyk://settings-changed")).length)
      .toBe(3);
  });

  it("a slider the keyboard is on draws the focus ring and leaves Ctrl+N and Ctrl+, to the window", async () => {
    const p = await openMain(harness, { settings: { max_concurrent: 3 } });
    await p.page.locator(".quick").waitFor();
    const slider = p.page.getByRole("slider", { name: "Simultaneous downloads" });
    await tabOnto(slider);
    expect(await focusLook(slider)).toEqual(focusRingShown);

    const dialogs = async () =>
      (await p.windowsMade())
        .map((c) => String(c[0]))
        .filter((label) => label.startsWith("dlg-"))
        .map((label) => label.replace(/^dlg-add-\d+$/, "dlg-add-*"));
    await p.page.keyboard.press("Control+n");
    await expect.poll(dialogs).toEqual(["dlg-add-*"]);
    await p.page.keyboard.press("Control+,");
    await expect.poll(dialogs).toEqual(["dlg-add-*", "dlg-options"]);
    // The slider kept the focus and its value; the arrows are still its own.
    expect(await slider.evaluate((s) => s === document.activeElement)).toBe(true);
    await p.page.keyboard.press("ArrowRight");
    expect(await slider.inputValue()).toBe("4");
  });

  it("follow the settings while no save waits, and stay closed once closed", async () => {
    const p = await openMain(harness, { settings: { max_concurrent: 3 } });
    await p.page.locator(".quick").waitFor();
    const toggle = p.page.getByRole("button", { name: "Quick controls" });
    expect(await toggle.getAttribute("aria-expanded")).toBe("true");
    await toggle.click();
    expect(await p.page.locator(".quick-row").count()).toBe(0);
    expect(await p.storageItem("vyk.quick.open")).toBe("0");

    const closed = await openMain(harness, { storage: { "vyk.quick.open": "0" } });
    await closed.page.locator(".quick").waitFor();
    expect(await closed.page.locator(".quick-row").count()).toBe(0);
    await closed.page.getByRole("button", { name: "Quick controls" }).click();
    expect(await closed.storageItem("vyk.quick.open")).toBe("1");
    expect(await closed.page.locator(".quick-row b").allTextContents()).toEqual(["1", "16"]);
  });
});

describe("the disk section", () => {
  it("shows the used share with its face, and its menu refreshes, hides it or changes the folder", async () => {
    const disk = (free: number, total: number) => ({ free, total, path: "D:\\Downloads\\Vyk" });
    const p = await openMain(harness, {
      settings: { show_disk_widget: true },
      answers: { disk_space: ok(disk(120 * GiB, 476 * GiB)) },
    });
    await p.page.locator(".disk").waitFor();
    await holdSettingsReloads(p);
    const face = async () => [
      await p.page.locator(".disk-pct").textContent(),
      await p.page.locator(".gauge .face").textContent(),
      await p.page.locator(".disk-free").count(),
    ];
    await expect.poll(face).toEqual(["75%", "😐", 1]);
    expect(await p.page.locator(".disk-free").textContent()).toBe("120 GB free of 476 GB");
    expect(await p.page.locator(".disk-path").textContent()).toBe("D:\\Downloads\\Vyk");
    expect(await p.page.locator(".gauge-ends").textContent()).toBe("0%100%");

    const refresh = async () => {
      await p.page.getByRole("button", { name: "Disk options" }).click();
      await p.page.locator(".context-menu button", { hasText: "Refresh" }).click();
    };
    const cases: [ReturnType<typeof disk> | null, (string | number | null)[]][] = [
      [disk(40.4 * GiB, 100 * GiB), ["60%", "😐", 1]],
      [disk(41 * GiB, 100 * GiB), ["59%", "😊", 1]],
      [disk(15 * GiB, 100 * GiB), ["85%", "😖", 1]],
      [disk(0, 0), ["0%", "😊", 1]],
      [null, ["—", "😊", 0]],
    ];
    for (const [answer, want] of cases) {
      await p.setAnswer("disk_space", ok(answer));
      await refresh();
      await expect.poll(face).toEqual(want);
    }
    expect(await p.page.locator(".disk-path").textContent()).toBe("");
    // The coloured arc covers nothing while the space is unknown.
    expect(await p.page.locator(".gauge-fill").getAttribute("stroke-dasharray")).toBe(`0 ${Math.PI * 58}`);

    await p.page.getByRole("button", { name: "Disk options" }).click();
    await p.page.locator(".context-menu button", { hasText: "Change download folder…" }).click();
    await p.page.getByRole("button", { name: "Disk Cleaner" }).click();
    await p.page.getByRole("button", { name: "Disk options" }).click();
    await p.page.locator(".context-menu button", { hasText: "Hide this widget" }).click();
    await expect.poll(() => p.page.locator(".disk").count()).toBe(0);
    expect(
      ((await p.invoked("save_settings"))[0] as { settings: { show_disk_widget: boolean } }).settings.show_disk_widget,
    ).toBe(false);
    await expect
      .poll(async () => (await p.windowsMade()).map((c) => c[0]))
      .toEqual(["dlg-options", "dlg-cleaner"]);
    expect(JSON.parse((await p.storageItem("vyk-dialog:dlg-options"))!)).toEqual({ kind: "options", tab: "general" });
  });

  it("the compact view: 40 px rows without the category line, remembered", async () => {
    const p = await openMain(harness, { list, answers: { theme_css: ok(".foot-compact{display:inline-flex}") } });
    await expect.poll(() => rowNames(p)).toHaveLength(6);
    expect(await p.page.locator("html").getAttribute("data-density")).toBe("normal");
    await p.page.getByRole("switch", { name: "Compact View" }).click();
    expect(await p.page.locator("html").getAttribute("data-density")).toBe("compact");
    expect(await p.storageItem("vyk-compact")).toBe("1");
    const first = p.page.locator(".table tbody tr").first();
    expect(await first.evaluate((r) => Math.round(r.getBoundingClientRect().height))).toBe(40);
    expect(await first.locator(".name-cell .c").isVisible()).toBe(false);

    const again = await openMain(harness, { storage: { "vyk-compact": "1" } });
    expect(await again.page.locator("html").getAttribute("data-density")).toBe("compact");
  });
});
