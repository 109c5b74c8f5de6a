import { describe, expect, it, vi } from "vitest";
import type { DialogRequest } from "../../../src/backend/dialogRequest";
import type { DownloadSnapshot } from "../../../src/backend/types";
import { snapshot } from "../../support/fixtures";
import { fail, harnessForFile, held, ok, type PageUnderTest } from "../../support/pageHarness";
import { expectClosed, nextHeldCall, nthInvocation, openDialog, stopClock, toasts } from "./dialogPage";

// Each case takes many steps through a real browser; on a busy machine they add up.
vi.setConfig({ testTimeout: 90_000 });

const harness = harnessForFile();

const done = (id: number, size: number | null, name: string, finished = "2025-03-01T10:00:00Z") =>
  snapshot({ id, status: "completed", size, downloaded: size ?? 100, file_name: name, finished_at: finished });
const list: DownloadSnapshot[] = [
  snapshot({ id: 1, status: "downloading" }),
  done(2, 700 * 2 ** 20, "movie.mp4"),
  done(3, null, "notes.txt"),
  done(4, 3 * 2 ** 30, "disk.iso"),
  snapshot({ id: 5, status: "paused" }),
  done(6, 700 * 2 ** 20, "second.mp4"),
  snapshot({ id: 7, status: "failed" }),
];

const button = (p: PageUnderTest, name: string) => p.page.getByRole("button", { name, exact: true });
const title = (p: PageUnderTest) => p.page.locator(".dialog-title").textContent();

describe("Delete", () => {
  it.each([
    ["no finished download: no check box, files kept", [1, 5, 7], "Delete 3 downloads?", undefined, false],
    ["two finished of five: files kept unless asked", [1, 2, 4, 5, 7], "Delete 5 downloads?", "Also delete 2 downloaded files from disk", false],
    ["two finished of five: files deleted when asked", [1, 2, 4, 5, 7], "Delete 5 downloads?", "Also delete 2 downloaded files from disk", true],
    ["every download gone meanwhile", [98, 99], "Delete 0 downloads?", undefined, false],
  ])("%s", async (_, ids, heading, checkLabel, deleteFiles) => {
    const p = await openDialog(harness, { kind: "delete", ids }, { downloads: list, answers: { remove_downloads: ok(null) } });
    expect(await title(p)).toBe(heading);
    const check = p.page.getByRole("checkbox");
    expect(await check.count()).toBe(checkLabel ? 1 : 0);
    if (checkLabel) {
      expect(await check.getAttribute("aria-label")).toBe(checkLabel);
      expect(await check.getAttribute("aria-checked")).toBe("false");
      if (deleteFiles) await p.page.getByText(checkLabel).click();
    }
    await button(p, "Delete").click();
    expect(await nthInvocation(p, "remove_downloads", 1)).toEqual({ ids: ids.filter((id) => id < 90), deleteFiles });
    await expectClosed(p);
  });

  it("opened by the Delete key, Return deletes: the Delete button has the keyboard", async () => {
    const p = await openDialog(harness, { kind: "delete", ids: [2, 5] }, { downloads: list, answers: { remove_downloads: ok(null) } });
    await p.page.keyboard.press("Enter");
    expect(await nthInvocation(p, "remove_downloads", 1)).toEqual({ ids: [2, 5], deleteFiles: false });
    await expectClosed(p);
  });

  it("stays open when the removal fails", async () => {
    const p = await openDialog(harness, { kind: "delete", ids: [2] }, { downloads: list, answers: { remove_downloads: fail("x") } });
    await button(p, "Delete").click();
    await nthInvocation(p, "remove_downloads", 1);
    await p.page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
    expect(await p.windowCalls("close")).toEqual([]);
    await button(p, "Cancel").click();
    await expectClosed(p);
  });
});

describe("every dialog", () => {
  const update = { current: "0.8.1", latest: "0.9.0", available: true, url: "https://vyk.veltrix.app/get", notes: "Faster." };
  // Where the keyboard is as the window shows: the focused control's role and name.
  const focused = (p: PageUnderTest) =>
    p.page.evaluate(() => {
      const e = document.activeElement as HTMLElement | null;
      if (!e || e === document.body || !e.closest(".dialog")) return "nothing";
      const role = e.getAttribute("role") ?? e.tagName.toLowerCase();
      const labels = (e as HTMLInputElement).labels;
      const name = e.getAttribute("aria-label") ?? (labels?.length ? labels[0].textContent : e.textContent);
      return `${role} ${name?.trim()}`;
    });

  it.each([
    [{ kind: "delete", ids: [1, 5] }, "button Delete"],
    [{ kind: "delete", ids: [2, 4] }, "button Delete"],
    [{ kind: "move", id: 2 }, "input File name"],
    [{ kind: "refresh", id: 7 }, "input Address"],
    [{ kind: "cleaner" }, "checkbox disk.iso"],
    [{ kind: "batch" }, "textarea Add batch download"],
    [{ kind: "options" }, "button GeneralDownload folder and start-up"],
    [{ kind: "queues" }, "button New queue"],
    [{ kind: "about" }, "button Close"],
    [{ kind: "changelog" }, "button Close"],
    [{ kind: "update", info: update }, "button Open download page"],
  ] as [DialogRequest, string][])("%o opens with the keyboard on: %s", async (request, control) => {
    const p = await openDialog(harness, request, { downloads: list });
    expect(await focused(p)).toBe(control);
  });
});

describe("Move / Rename", () => {
  it("sends name and folder as they stand, browses from the folder field, and keeps the fields after a refusal", async () => {
    const p = await openDialog(harness, { kind: "move", id: 2 }, { downloads: list, answers: { move_rename: fail("stop the download first") } });
    await stopClock(p);
    const name = p.page.getByLabel("File name");
    const folder = p.page.getByLabel("Folder");
    expect(await name.inputValue()).toBe("movie.mp4");
    expect(await p.page.evaluate(() => (document.activeElement as HTMLInputElement).value)).toBe("movie.mp4");
    await button(p, "Apply").click();
    expect(await nthInvocation(p, "move_rename", 1)).toEqual({ id: 2, dir: "C:\\Users\\me\\Downloads\\Vyk\\Compressed", name: "movie.mp4" });
    await expect.poll(() => toasts(p)).toEqual(["stop the download first"]);

    await button(p, "Browse").click();
    await expect.poll(() => p.dialogCalls("pickFolder")).toEqual([
      { defaultPath: "C:\\Users\\me\\Downloads\\Vyk\\Compressed" },
    ]);
    expect(await folder.inputValue()).toBe("C:\\Users\\me\\Downloads\\Vyk\\Compressed");
    await p.setDialogResult("pickFolder", "E:\\Films");
    await button(p, "Browse").click();
    await expect.poll(() => folder.inputValue()).toBe("E:\\Films");
    await name.fill("holiday.mp4");
    await p.setAnswer("move_rename", ok(null));
    await button(p, "Apply").click();
    expect(await nthInvocation(p, "move_rename", 2)).toEqual({ id: 2, dir: "E:\\Films", name: "holiday.mp4" });
    await expectClosed(p);
  });
});

describe("Refresh address", () => {
  it("keeps the dialog open and does not start when the address is refused", async () => {
    const p = await openDialog(harness, { kind: "refresh", id: 7 }, { downloads: list, answers: { refresh_address: fail("invalid URL: relative URL without a base") } });
    await stopClock(p);
    expect(await p.page.locator(".refresh-form .hint").textContent()).toContain("copy the new link for file-7.zip and paste it here");
    const address = p.page.getByLabel("Address");
    expect(await address.inputValue()).toBe("https://example.test/file-7.zip");
    await address.fill("not a link");
    await button(p, "Save and resume").click();
    expect(await nthInvocation(p, "refresh_address", 1)).toEqual({ id: 7, url: "not a link" });
    await expect.poll(() => toasts(p)).toEqual(["invalid URL: relative URL without a base"]);
    expect(await p.invoked("start_downloads")).toEqual([]);
  });

  it("stores the new address, starts the download and closes; a failed start keeps it open", async () => {
    const p = await openDialog(harness, { kind: "refresh", id: 7 }, {
      downloads: list,
      answers: { refresh_address: ok(null), start_downloads: fail("download not found") },
    });
    await stopClock(p);
    await p.page.getByLabel("Address").fill(" https://mirror.test/file-7.zip ");
    await button(p, "Save and resume").click();
    expect(await nthInvocation(p, "start_downloads", 1)).toEqual({ ids: [7] });
    expect(await p.invoked("refresh_address")).toEqual([{ id: 7, url: " https://mirror.test/file-7.zip " }]);
    await expect.poll(() => toasts(p)).toEqual(["download not found"]);
    await p.setAnswer("start_downloads", ok(null));
    await button(p, "Save and resume").click();
    await nthInvocation(p, "start_downloads", 2);
    await expectClosed(p);
  });
});

describe("Disk cleaner", () => {
  it("lists finished downloads largest first and sums the chosen ones", async () => {
    const p = await openDialog(harness, { kind: "cleaner" }, { downloads: list, answers: { remove_downloads: ok(null) } });
    expect(await p.page.locator(".list-row .lr-name").allTextContents()).toEqual(["disk.iso", "movie.mp4", "second.mp4", "notes.txt"]);
    expect(await p.page.locator(".list-row .lr-size").allTextContents()).toEqual(["3.00 GB", "700 MB", "700 MB", "Unknown"]);
    expect(await p.page.locator(".list-row .lr-date").first().textContent()).toBe("2025/03/01");
    const remove = p.page.locator(".dialog footer .btn.danger");
    expect(await remove.textContent()).toBe("Delete files (0 B)");
    expect(await remove.isDisabled()).toBe(true);
    await p.page.locator(".list-row", { hasText: "disk.iso" }).click();
    await p.page.getByRole("checkbox", { name: "movie.mp4" }).click();
    expect(await p.page.locator(".list-row.on .lr-name").allTextContents()).toEqual(["disk.iso", "movie.mp4"]);
    expect(await remove.textContent()).toBe("Delete files (3.68 GB)");
    await p.page.locator(".list-row", { hasText: "disk.iso" }).click();
    expect(await remove.textContent()).toBe("Delete files (700 MB)");
    await button(p, "Select All").click();
    expect(await remove.textContent()).toBe("Delete files (4.37 GB)");
    await remove.click();
    expect(await nthInvocation(p, "remove_downloads", 1)).toEqual({ ids: [4, 2, 6, 3], deleteFiles: true });
    await expectClosed(p);
  });

  it("never deletes a download that is no longer finished", async () => {
    const p = await openDialog(harness, { kind: "cleaner" }, { downloads: list, answers: { remove_downloads: held() } });
    await button(p, "Select All").click();
    // Meanwhile download 2 was started again; the list this window holds has not caught up yet.
    await p.setAnswer("list_downloads", ok(list.map((d) => (d.id === 2 ? { ...d, status: "downloading" as const } : d))));
    await p.page.locator(".dialog footer .btn.danger").click();
    expect(await nthInvocation(p, "remove_downloads", 1)).toEqual({ ids: [4, 6, 3], deleteFiles: true });
    await p.settle(await nextHeldCall(p, "remove_downloads"), fail("x"));
    await p.page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
    expect(await p.windowCalls("close")).toEqual([]);

    // Once the window's list follows, the download leaves the list and the selection.
    await p.emit("vyk://event", { type: "list_changed" });
    await expect.poll(() => p.page.locator(".list-row").count()).toBe(3);
    await p.setAnswer("list_downloads", ok(list));
    await p.emit("vyk://event", { type: "list_changed" });
    await expect.poll(() => p.page.locator(".list-row").count()).toBe(4);
    expect(await p.page.locator(".list-row.on .lr-name").allTextContents()).toEqual(["disk.iso", "second.mp4", "notes.txt"]);
  });

  it("shows a long list as it scrolls, and acts on all of it", async () => {
    // 250 finished downloads, their sizes all different: the list's order is known.
    const many = Array.from({ length: 250 }, (_, i) =>
      snapshot({ id: i + 1, file_name: `f${i + 1}.bin`, status: "completed", size: (i + 1) * 1024, downloaded: (i + 1) * 1024 }),
    );
    const p = await openDialog(harness, { kind: "cleaner" }, { downloads: many, answers: { remove_downloads: ok(null) } });
    const rows = p.page.locator(".cleaner-form .list-row");
    const shownFirst = await rows.count();
    expect(shownFirst).toBeGreaterThan(0);
    expect(shownFirst).toBeLessThan(250);
    // Scrolled to the end again and again, the list grows until it holds every download.
    await expect
      .poll(async () => {
        await p.page.locator(".cleaner-form .list").evaluate((list) => list.scrollTo(0, list.scrollHeight));
        return rows.count();
      })
      .toBe(250);
    expect(await rows.last().locator(".lr-name").textContent()).toBe("f1.bin");
    expect(await p.page.locator(".cleaner-form .list-more").count()).toBe(0);
    await button(p, "Select All").click();
    await p.page.locator(".dialog footer .btn.danger").click();
    const removed = (await nthInvocation(p, "remove_downloads", 1)) as { ids: number[] };
    expect(removed.ids).toEqual(many.map((d) => d.id).reverse());
  });

  it("has nothing to clean without finished downloads", async () => {
    const p = await openDialog(harness, { kind: "cleaner" }, { downloads: list.filter((d) => d.status !== "completed") });
    expect(await p.page.locator(".cleaner-form .hint").allTextContents()).toEqual([
      "Finished downloads, largest first. Selected files are deleted from disk and removed from the list.",
      "Nothing to clean yet.",
    ]);
  });
});
