import { describe, expect, it, vi } from "vitest";
import type { DownloadSnapshot, Segment } from "../../../src/backend/types";
import { defaultSettings, snapshot } from "../../support/fixtures";
import { fail, harnessForFile, ok, type PageUnderTest } from "../../support/pageHarness";
import { nthInvocation, stopClock, toasts } from "./dialogPage";

// Each case takes many steps through a real browser; on a busy machine they add up.
vi.setConfig({ testTimeout: 90_000 });

const harness = harnessForFile();

const seg = (start: number, end: number, pos: number, durable: number, active: boolean): Segment => ({ start, end, pos, durable, active });

async function openProps(download: DownloadSnapshot, language = "en", answers = {}): Promise<PageUnderTest> {
  const p = await harness.open({
    query: `?props=${download.id}`,
    label: `props-${download.id}`,
    viewport: { width: 780, height: 640 },
    answers: {
      get_settings: ok(defaultSettings({ language })),
      get_download: ok(download),
      theme_css: ok(""),
      widget_to_tray: ok(null),
      widget_tray_update: ok(null),
      ...answers,
    },
  });
  await p.page.locator(".props").waitFor();
  return p;
}

const rows = (p: PageUnderTest) =>
  p.page.locator(".props-box .kv-row").evaluateAll((all) => all.map((row) => [row.querySelector("dt")!.textContent, row.querySelector("dd")!.textContent]));
const footer = (p: PageUnderTest) => p.page.locator(".dialog footer .btn").allTextContents();

describe("details", () => {
  it("shows a running download's figures, title and map", async () => {
    const running = snapshot({
      id: 8,
      status: "downloading",
      size: 1000,
      downloaded: 370,
      speed: 1536,
      eta: 125,
      connections: 2,
      description: "for the trip",
      segments: [seg(500, 1000, 520, 510, true), seg(0, 250, 250, 250, false), seg(250, 500, 350, 300, false)],
    });
    const p = await openProps(running);
    expect(await p.page.locator(".props-title").textContent()).toBe("37% file-8.zip");
    await expect.poll(() => p.page.title()).toBe("37% file-8.zip");
    expect(await p.windowCalls("setTitle")).toContainEqual(["props-8", "37% file-8.zip"]);
    expect(await p.page.locator(".props-url").textContent()).toBe("https://example.test/file-8.zip");
    const shown = await rows(p);
    expect(shown.filter(([key]) => key !== "Added")).toEqual([
      ["Status", "Downloading"],
      ["File size", "1000 B"],
      ["Downloaded", "370 B (37%)"],
      ["Transfer rate", "1.50 KB/s"],
      ["Time left", "2 Min 5 Sec"],
      ["Resume capability", "Yes"],
      ["Saved to", "C:\\Users\\me\\Downloads\\Vyk\\Compressed"],
      ["Category", "Compressed"],
      ["Description", "for the trip"],
    ]);
    expect(await p.page.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("37");
    expect(await p.page.locator(".conn-label").textContent()).toBe(
      "Start positions and download progress by connections · 2 active connections",
    );
    expect(
      await p.page.locator(".conn-table tbody tr").evaluateAll((all) => all.map((tr) => [tr.className, ...[...tr.children].map((td) => td.textContent)])),
    ).toEqual([
      ["", "1", "0 B", "250 B", "Complete"],
      ["", "2", "250 B", "100 B", "Waiting"],
      ["on", "3", "500 B", "20 B", "Receiving data…"],
    ]);
    expect(await footer(p)).toEqual(["Pause", "Close"]);
    expect(await p.page.locator(".drag-tile").count()).toBe(0);
  });

  it("draws what is on disk solid and what is being written light", async () => {
    const p = await openProps(snapshot({ id: 3, status: "paused", size: 1000, downloaded: 150, segments: [seg(0, 500, 150, 100, false), seg(500, 1000, 500, 500, false)] }));
    const parts = await p.page.locator(".segmap > span").first().evaluate((span) =>
      [...span.children].map((el) => [(el as HTMLElement).className, (el as HTMLElement).style.left, (el as HTMLElement).style.width]),
    );
    expect(parts).toEqual([
      ["", "0%", "10%"],
      ["live", "10%", "5%"],
      ["", "0%", ""],
    ]);
    expect(await p.page.locator(".conn-table tbody td:last-child").allTextContents()).toEqual(["Stopped", "Stopped"]);
    expect(await p.page.locator(".segmap").getAttribute("aria-label")).toBe("Start positions and download progress by connections");
    expect(await footer(p)).toEqual(["Resume", "Close"]);
  });

  it.each([
    ["a finished file", snapshot({ id: 4, status: "completed", size: 2048, downloaded: 2048, finished_at: "2025-03-07T11:00:00Z", segments: [seg(0, 2048, 2048, 2048, false)] }), true],
    ["a finished stream", snapshot({ id: 4, status: "completed", size: null, downloaded: 5000, finished_at: "2025-03-07T11:00:00Z", stream: { media_url: null, bandwidth: null, segments: 3, done: 3, duration: 9 } }), false],
  ])("shows %s with the drag tile and no Pause or Resume", async (_, finished, map) => {
    const p = await openProps(finished);
    expect(await p.page.locator(".props-title").textContent()).toBe("100% file-4.zip");
    expect(await footer(p)).toEqual(["Close"]);
    expect(await p.page.locator(".drag-tile").textContent()).toBe("file-4.zipDrag the file into a folder");
    expect(await p.page.locator(".drag-tile").getAttribute("title")).toBe("Drag the file into a folder");
    expect(await p.page.locator(".segmap").count()).toBe(map ? 1 : 0);
    expect(await p.page.locator(".props > .hint").count()).toBe(0);
    expect((await rows(p)).map(([key]) => key)).toContain("Finished");
    await p.page.locator(".wc-min").click();
    await expect.poll(() => p.invoked("widget_to_tray")).toContainEqual(expect.objectContaining({ tip: "100% file-4.zip — click to show" }));
  });

  it("shows a failed download's error, and a hint while there are no connections yet", async () => {
    const p = await openProps(snapshot({ id: 9, status: "failed", size: null, error: "server returned HTTP 404 Not Found" }));
    const shown = Object.fromEntries(await rows(p));
    expect([shown.Status, shown["File size"], shown["Transfer rate"], shown["Time left"], shown["Last error"]]).toEqual([
      "Error", "Unknown", "—", "—", "server returned HTTP 404 Not Found",
    ]);
    expect(await p.page.locator(".props-box dd.danger").count()).toBe(2);
    expect(await p.page.locator(".props > .hint").textContent()).toBe("Connection details appear once the download starts.");
    expect(await footer(p)).toEqual(["Resume", "Close"]);
  });

  it("shows why a download waits to try again and when the next try is, as it follows it", async () => {
    const busy = "server returned HTTP 503 Service Unavailable";
    const waiting = snapshot({ id: 5, status: "retrying", size: 1000, downloaded: 250, retry_in: 12, retry_error: busy });
    for (const [language, expected, later] of [
      ["en", [["Status", "Reconnecting…"], ["Last error", busy], ["Next try", "in 12 Sec"]], ["Next try", "in 11 Sec"]],
      ["fa", [["وضعیت", "اتصال دوباره…"], ["آخرین خطا", busy], ["تلاش بعدی", "۱۲ ثانیه دیگر"]], ["تلاش بعدی", "۱۱ ثانیه دیگر"]],
    ] as const) {
      const p = await openProps(waiting, language);
      const shown = await rows(p);
      for (const pair of expected) expect(shown, language).toContainEqual(pair);
      expect(await p.page.locator(".props-box dd.danger").allTextContents()).toEqual([busy]);
      await p.emit("vyk://event", { type: "progress", data: [{ ...waiting, retry_in: 11 }] });
      await expect.poll(() => rows(p)).toContainEqual(later);
      // Transferring again: neither row.
      await p.emit("vyk://event", { type: "progress", data: [{ ...waiting, status: "downloading", retry_in: null, retry_error: null }] });
      await expect.poll(async () => (await rows(p)).length).toBe(shown.length - 2);
      expect(await p.page.locator(".props-box dd.danger").count()).toBe(0);
    }
  });

  it("writes Persian digits", async () => {
    const p = await openProps(snapshot({ id: 8, status: "queued", size: 1000, downloaded: 370 }), "fa");
    await expect.poll(() => p.page.locator(".props-title").textContent()).toBe("۳۷% file-8.zip");
    await expect.poll(() => p.page.title()).toBe("۳۷% file-8.zip");
    expect(await footer(p)).toEqual(["مکث", "بستن"]);
  });

  // A middle dot before "۱۶" would read as its last digit ("۱۶۰").
  it("joins the connection count to its label with the Persian comma", async () => {
    const running = snapshot({ id: 9, status: "downloading", size: 1000, downloaded: 370, connections: 16, segments: [seg(0, 1000, 370, 370, true)] });
    const p = await openProps(running, "fa");
    await expect.poll(() => p.page.locator(".conn-label").textContent()).toBe("نقاط شروع و پیشرفت دانلود به تفکیک اتصال‌ها، ۱۶ اتصال فعال");
  });
});

// The connection table's columns have fixed shares of its width: the widest figures a connection
// shows (four digits before the point), the highest row numbers and every state must each stay on
// one line inside their column, in both languages.
describe("the connection table", () => {
  const GB = 1024 ** 3;
  const size = 1023.99 * GB;
  const part = size / 64;
  // Sixty-four connections: done, waiting and receiving ones, each well past a thousand megabytes.
  const segments = Array.from({ length: 64 }, (_, i) => {
    const start = Math.round(i * part);
    const end = Math.round((i + 1) * part);
    const pos = i % 3 === 0 ? end : start + 1023.99 * 1024 ** 2;
    return seg(start, end, pos, start, i % 3 === 1);
  });
  it.each([
    ["en", "downloading"],
    ["en", "paused"],
    ["fa", "downloading"],
    ["fa", "paused"],
  ] as const)("holds every text on one line in its column (%s, %s)", async (language, status) => {
    const p = await openProps(snapshot({ id: 9, status, size, downloaded: size / 2, connections: 21, segments }), language);
    const cut = await p.page.locator(".conn-table").evaluate((table) =>
      [...table.querySelectorAll("th, td")].flatMap((cell) => {
        const range = document.createRange();
        range.selectNodeContents(cell);
        const lines = new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
        return cell.scrollWidth > cell.clientWidth || lines > 1 ? [cell.textContent] : [];
      }),
    );
    expect(cut).toEqual([]);
    const infos = await p.page.locator(".conn-table tbody td:last-child").allTextContents();
    expect(new Set(infos).size).toBe(status === "paused" ? 2 : 3);
  });
});

describe("actions", () => {
  it("pauses and resumes, and shows failures as toasts", async () => {
    const download = snapshot({ id: 6, status: "queued" });
    const p = await openProps(download, "en", { pause_downloads: fail("download not found"), start_downloads: ok(null) });
    await stopClock(p);
    await p.page.getByRole("button", { name: "Pause" }).click();
    expect(await nthInvocation(p, "pause_downloads", 1)).toEqual({ ids: [6] });
    await expect.poll(() => toasts(p)).toEqual(["download not found"]);
    expect(await p.page.locator(".props").count()).toBe(1);
    await p.emit("vyk://event", { type: "progress", data: [{ ...download, status: "paused" }] });
    await p.page.getByRole("button", { name: "Resume" }).click();
    expect(await nthInvocation(p, "start_downloads", 1)).toEqual({ ids: [6] });
  });

  it("drags the finished file out and opens it with a double click, failures as toasts", async () => {
    const p = await openProps(snapshot({ id: 4, status: "completed", size: 10, downloaded: 10 }), "en", {
      drag_out: fail("no finished file to drag"),
      open_file: fail("the file is no longer there"),
    });
    await stopClock(p);
    const tile = p.page.locator(".drag-tile");
    expect(await tile.getAttribute("draggable")).toBe("true");
    const prevented = await tile.evaluate((el) => {
      const event = new DragEvent("dragstart", { bubbles: true, cancelable: true });
      el.dispatchEvent(event);
      return event.defaultPrevented;
    });
    expect(prevented).toBe(true);
    expect(await nthInvocation(p, "drag_out", 1)).toEqual({ ids: [4] });
    await tile.dblclick();
    expect(await nthInvocation(p, "open_file", 1)).toEqual({ id: 4 });
    await expect.poll(() => toasts(p)).toEqual(["no finished file to drag", "the file is no longer there"]);
  });
});
