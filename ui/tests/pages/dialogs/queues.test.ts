import { describe, expect, it, vi } from "vitest";
import type { Queue } from "../../../src/backend/types";
import { queue, snapshot } from "../../support/fixtures";
import { fail, harnessForFile, held, ok, type PageUnderTest } from "../../support/pageHarness";
import { nextHeldCall, nthInvocation, openDialog, stopClock, toasts, type DialogSetup } from "./dialogPage";

// Each case takes many steps through a real browser; on a busy machine they add up.
vi.setConfig({ testTimeout: 90_000 });

const harness = harnessForFile();

const main = queue({ id: 1, name: "Main", builtin: true, items: [11, 12, 13], max_concurrent: 3 });
const sync = queue({ id: 2, name: "Synchronization", builtin: true });
const night = queue({ id: 3, name: "Night", items: [] });
const downloads = [11, 12, 13, 14].map((id) => snapshot({ id, file_name: `file-${id}.zip`, size: id * 1024, status: "queued" }));

function open(setup: DialogSetup & { id?: number; tab?: string; list?: Queue[] } = {}) {
  const { id, tab, list = [main, sync, night], ...rest } = setup;
  return openDialog(harness, { kind: "queues", id, tab }, { downloads, queues: list, ...rest });
}

const nameField = (p: PageUnderTest) => p.page.locator(".q-editor .field-row input").first();
const button = (p: PageUnderTest, name: string) => p.page.getByRole("button", { name, exact: true });
const row = (p: PageUnderTest, name: string) => p.page.locator(".q-row", { hasText: name });
const fileNames = (p: PageUnderTest) => p.page.locator(".q-files .lr-name").allTextContents();
const labelled = (p: PageUnderTest, caption: string) => p.page.locator(".q-schedule label.field", { hasText: caption }).locator("input, select");

async function nextQueueList(p: PageUnderTest, list: Queue[]) {
  await p.setAnswer("get_queues", ok(list));
  await p.emit("vyk://event", { type: "queues_changed" });
}

describe("the working copy", () => {
  it("drops unsaved edits when another queue is chosen, and shows each queue's files and state", async () => {
    const p = await open({ list: [{ ...main, running: true }, sync, night] });
    expect(await p.page.locator(".q-row .q-count").allTextContents()).toEqual(["running", "0", "0"]);
    expect(await fileNames(p)).toEqual(["file-11.zip", "file-12.zip", "file-13.zip"]);
    await nameField(p).fill("Main, edited");
    await row(p, "Night").click();
    expect(await nameField(p).inputValue()).toBe("Night");
    expect(await p.page.locator(".q-empty").textContent()).toBe(
      "Empty. Right-click downloads and choose “Add to queue”, or use “Download later”.",
    );
    await row(p, "Main").click();
    expect(await nameField(p).inputValue()).toBe("Main");
    expect(await p.invoked("save_queue")).toEqual([]);
  });

  it("keeps its edits when a new queue list arrives, taking files and running state from it", async () => {
    const p = await open({ list: [{ ...main, running: true }, sync, night], tab: "schedule" });
    await nameField(p).fill("Main, renamed");
    await labelled(p, "Start at").fill("22:15");
    expect(await button(p, "Stop queue").count()).toBe(1);
    await button(p, "Stop queue").click();
    expect(await nthInvocation(p, "stop_queue", 1)).toEqual({ id: 1 });

    await nextQueueList(p, [{ ...main, items: [13, 11, 12], running: false }, sync, night]);
    await expect.poll(() => button(p, "Start now").count()).toBe(1);
    expect(await nameField(p).inputValue()).toBe("Main, renamed");
    expect(await labelled(p, "Start at").inputValue()).toBe("22:15");
    await p.page.getByRole("tab", { name: /^Files in queue/ }).click();
    expect(await fileNames(p)).toEqual(["file-13.zip", "file-11.zip", "file-12.zip"]);
    expect(await p.invoked("save_queue")).toEqual([]);
  });

  it("applies the edits with the files the native side holds now, and never saves a queue deleted elsewhere", async () => {
    const stored = { ...main, name: "Main, renamed", items: [13, 14] };
    const p = await open({ answers: { save_queue: ok(stored) } });
    await nameField(p).fill("Main, renamed");
    // Meanwhile another window removed file 11 and 12 and added 14; no event has come yet.
    await p.setAnswer("get_queues", ok([{ ...main, items: [13, 14], running: true }, sync, night]));
    await button(p, "Apply").click();
    expect(await nthInvocation(p, "save_queue", 1)).toEqual({ queue: { ...main, name: "Main, renamed", items: [13, 14], running: true } });
    await expect.poll(() => fileNames(p)).toEqual(["file-13.zip", "file-14.zip"]);

    await p.setAnswer("get_queues", ok([sync, night]));
    await button(p, "Start now").click();
    await nthInvocation(p, "get_queues", 3);
    await button(p, "Apply").click();
    await nthInvocation(p, "get_queues", 4);
    await p.page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
    expect(await p.invoked("save_queue")).toHaveLength(1);
    expect(await p.invoked("start_queue")).toEqual([]);
  });

  it("starts only after a successful save, and shows every failure", async () => {
    const p = await open({ answers: { save_queue: fail("disk: no space left"), start_queue: fail("download not found") } });
    await stopClock(p);
    await button(p, "Start now").click();
    await expect.poll(() => toasts(p)).toEqual(["disk: no space left"]);
    expect(await p.invoked("start_queue")).toEqual([]);
    await p.setAnswer("save_queue", ok(main));
    await button(p, "Start now").click();
    expect(await nthInvocation(p, "start_queue", 1)).toEqual({ id: 1 });
    await expect.poll(() => toasts(p)).toEqual(["disk: no space left", "download not found"]);
  });
});

describe("queues come and go", () => {
  it("makes a new queue from the first one's limit and timetable, and shows it before the list has it", async () => {
    const timed = { ...main, schedule: { ...main.schedule, enabled: true, start_time: "01:00", on_complete: "sleep" as const }, last_sync: "2025-03-01T00:00:00Z" };
    const made = { ...timed, id: 3, name: "Queue 3", items: [], builtin: false };
    const p = await open({ list: [timed, sync], answers: { save_queue: ok(made) } });
    await button(p, "New queue").click();
    expect(await nthInvocation(p, "save_queue", 1)).toEqual({ queue: { ...timed, id: 0, name: "Queue 3", items: [], builtin: false } });
    await expect.poll(() => nameField(p).inputValue()).toBe("Queue 3");
    expect(await button(p, "Delete queue").count()).toBe(1);
    await nextQueueList(p, [timed, sync, made]);
    await expect.poll(() => p.page.locator(".q-row.on .q-name").textContent()).toBe("Queue 3");
  });

  it("deletes only queues that are not built in, then shows the first one", async () => {
    const p = await open({ id: 3, answers: { delete_queue: held() } });
    await stopClock(p);
    expect(await nameField(p).inputValue()).toBe("Night");
    await button(p, "Delete queue").click();
    expect(await nthInvocation(p, "delete_queue", 1)).toEqual({ id: 3 });
    await p.settle(await nextHeldCall(p, "delete_queue"), ok(null));
    await expect.poll(() => nameField(p).inputValue()).toBe("Main");
    expect(await button(p, "Delete queue").count()).toBe(0);
    await row(p, "Night").click();
    await p.setAnswer("delete_queue", fail("built-in queues cannot be deleted"));
    await button(p, "Delete queue").click();
    await expect.poll(() => toasts(p)).toEqual(["built-in queues cannot be deleted"]);
  });
});

describe("the files tab", () => {
  it("reorders and removes files at once, skipping ids that name no download", async () => {
    const p = await open({ list: [{ ...main, items: [11, 99, 12, 13] }, sync], answers: { move_in_queue: ok(null), set_queue: fail("queue not found") } });
    await stopClock(p);
    expect(await p.page.getByRole("tab", { selected: true }).textContent()).toBe("Files in queue (3)");
    expect(await fileNames(p)).toEqual(["file-11.zip", "file-12.zip", "file-13.zip"]);
    const rows = p.page.locator(".q-files .list-row");
    expect(await rows.nth(0).getByRole("button", { name: "Move up" }).isDisabled()).toBe(true);
    expect(await rows.nth(2).getByRole("button", { name: "Move down" }).isDisabled()).toBe(true);
    expect(await rows.nth(1).locator(".lr-status").textContent()).toBe("Queued");
    expect(await rows.nth(1).locator(".lr-size").textContent()).toBe("12.00 KB");
    await rows.nth(0).getByRole("button", { name: "Move down" }).click();
    await rows.nth(0).getByRole("button", { name: "Move down" }).click();
    await rows.nth(2).getByRole("button", { name: "Move up" }).click();
    await nthInvocation(p, "move_in_queue", 3);
    expect(await p.invoked("move_in_queue")).toEqual([
      { queueId: 1, id: 11, delta: 1 },
      { queueId: 1, id: 11, delta: 1 },
      { queueId: 1, id: 13, delta: -1 },
    ]);
    await rows.nth(1).getByRole("button", { name: "Remove from queue" }).click();
    expect(await nthInvocation(p, "set_queue", 1)).toEqual({ ids: [12], queueId: null });
    await expect.poll(() => toasts(p)).toEqual(["queue not found"]);
  });
});

describe("the schedule tab", () => {
  it("stores whole numbers within bounds, 24-hour times and real days", async () => {
    const p = await open({ tab: "schedule", answers: { save_queue: fail("kept open") } });
    await stopClock(p);
    const apply = async (count: number) => {
      await button(p, "Apply").click();
      return ((await nthInvocation(p, "save_queue", count)) as { queue: Queue }).queue;
    };
    await p.page.getByRole("checkbox", { name: "Enable scheduler for this queue" }).click();
    const start = labelled(p, "Start at");
    await start.fill("9:30");
    expect(await start.inputValue()).toBe("9:30");
    await labelled(p, "Stop at").fill("2130");
    expect(await start.inputValue()).toBe("09:30");
    await labelled(p, "Or only once on").fill("2025-3-7");
    await labelled(p, "When the queue is done").selectOption("shutdown");
    await p.page.locator(".q-concurrent input").fill("40");
    await labelled(p, "Retries for failed files").fill("500");
    await labelled(p, "Synchronize files every").fill("0");
    let saved = await apply(1);
    expect(saved.max_concurrent).toBe(32);
    expect(saved.schedule).toEqual({
      enabled: true,
      start_time: "09:30",
      stop_time: "21:30",
      days: [false, false, false, false, false, false, false],
      once_date: "2025-03-07",
      on_complete: "shutdown",
      sync_every_min: 1,
      retries: 100,
    });

    await labelled(p, "Stop at").fill("25:00");
    expect(await labelled(p, "Stop at").getAttribute("aria-invalid")).toBe("true");
    await start.fill("");
    await p.page.getByRole("button", { name: "Tue" }).click();
    expect(await p.page.getByRole("button", { name: "Tue" }).getAttribute("aria-pressed")).toBe("true");
    expect(await labelled(p, "Or only once on").inputValue()).toBe("");
    await labelled(p, "Or only once on").fill("2025-02-30");
    await p.page.locator(".q-concurrent input").fill("0");
    await labelled(p, "Retries for failed files").fill("");
    await labelled(p, "Synchronize files every").fill("99999999");
    saved = await apply(2);
    expect(saved.max_concurrent).toBe(1);
    expect(saved.schedule).toMatchObject({
      start_time: null,
      stop_time: "21:30",
      days: [false, true, false, false, false, false, false],
      once_date: null,
      sync_every_min: 43200,
      retries: 0,
    });
    expect(await labelled(p, "Stop at").inputValue()).toBe("21:30");

    await labelled(p, "Or only once on").fill("2025-12-24");
    await labelled(p, "Synchronize files every").fill("");
    saved = await apply(3);
    expect(saved.schedule).toMatchObject({ days: [false, true, false, false, false, false, false], once_date: "2025-12-24", sync_every_min: null });
    expect(await toasts(p)).toEqual(["kept open", "kept open", "kept open"]);
  });

  it("speaks Persian, digits typed in Persian included", async () => {
    const p = await open({ tab: "schedule", settings: { language: "fa" }, answers: { save_queue: fail("x") } });
    expect(await p.page.locator(".q-day").allTextContents()).toEqual(["دوشنبه", "سه‌شنبه", "چهارشنبه", "پنجشنبه", "جمعه", "شنبه", "یکشنبه"]);
    expect(await p.page.locator(".q-row .q-count").first().textContent()).toBe("۳");
    await p.page.locator(".q-schedule input[inputmode=numeric]").first().fill("۲۱:۴۵");
    await p.page.locator(".dialog footer .btn.primary").click();
    expect(((await nthInvocation(p, "save_queue", 1)) as { queue: Queue }).queue.schedule.start_time).toBe("21:45");
  });

  it("writes every number in Persian digits, on both tabs, and reads times typed in either digits", async () => {
    const timed = {
      ...main,
      schedule: { ...main.schedule, start_time: "10:36", stop_time: "11:04", once_date: "2025-03-07", retries: 12, sync_every_min: 120 },
    };
    const p = await open({ tab: "schedule", list: [timed, sync, night], settings: { language: "fa" }, answers: { save_queue: fail("x") } });
    // Latin digits in what the dialog shows: its texts, field values and placeholders (file names
    // are shown as they are).
    const latin = () =>
      p.page.evaluate(() => {
        const found: string[] = [];
        const shown = (e: Element) => e.getClientRects().length > 0;
        const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          const e = node.parentElement;
          if (e && shown(e) && !e.closest(".lr-name") && /[0-9]/.test(node.textContent ?? "")) found.push(node.textContent!);
        }
        for (const input of document.querySelectorAll("input")) {
          if (shown(input)) found.push(...[input.value, input.placeholder].filter((t) => /[0-9]/.test(t)));
        }
        return found;
      });
    const start = p.page.locator(".q-schedule input[inputmode=numeric]").first();
    await start.waitFor();
    expect(await start.inputValue()).toBe("۱۰:۳۶");
    expect(await latin()).toEqual([]);
    await p.page.getByRole("tab").first().click();
    await p.page.locator(".q-files .lr-name").first().waitFor();
    expect(await latin()).toEqual([]);

    // Typed in Latin digits, the time stays as typed while the field has the focus, is stored,
    // and is shown in Persian digits once the focus leaves.
    await p.page.getByRole("tab").last().click();
    await start.fill("09:30");
    expect(await start.inputValue()).toBe("09:30");
    await p.page.locator(".dialog footer .btn.primary").click();
    expect(((await nthInvocation(p, "save_queue", 1)) as { queue: Queue }).queue.schedule).toMatchObject({
      start_time: "09:30",
      stop_time: "11:04",
      once_date: "2025-03-07",
    });
    expect(await start.inputValue()).toBe("۰۹:۳۰");
    expect(await latin()).toEqual([]);
  });
});
