import { writeFileSync } from "node:fs";
import { loadavg } from "node:os";
import type { CDPSession } from "playwright-core";
import { afterAll, beforeAll, test } from "vitest";
import { playBurst, toastsSeen, watchToasts } from "../../ui/tests/support/burst";
import { snapshot } from "../../ui/tests/support/fixtures";
import { startPageHarness, type Harness, type PageUnderTest } from "../../ui/tests/support/pageHarness";
import { mainWindow } from "../../ui/tests/pages/main/mainPage";

// A burst of links in the main window: the built pages in Chromium against the mock bridge, which
// plays the engine's events of a browser batch as the download manager sends them (one download
// at a time: four "list_changed" and one "completed" per link, one step every VYK_BURST_STEP_MS)
// and answers every read of the list with the list as it stands then, a fresh copy each time as
// the real bridge gives. Measured in the page:
//
// - how often the page read the whole list (and the disk space);
// - the gaps between animation frames while the burst ran (the window answers input no later than
//   its next frame);
// - the main thread's busy time (Chromium's task duration) during the burst and over the 2 s after
//   its last event, which starts once the page shows the last download complete;
// - the script heap after a garbage collection.
//
//   VYK_BURST_LINKS=1000 VYK_BURST_STEP_MS=5     VYK_PAGES_DIST=... (an earlier build, to compare)
//   VYK_BURST_PROFILE=burst.cpuprofile: the page's script profile of the burst (DevTools' format)

const LINKS = Number(process.env.VYK_BURST_LINKS ?? 1000);
const STEP_MS = Number(process.env.VYK_BURST_STEP_MS ?? 5);
const GOAL_FRAME_MS = 100;
const GOAL_IDLE = 0.05;

let harness: Harness;
beforeAll(async () => {
  harness = await startPageHarness();
});
afterAll(() => harness?.close());

// Chromium's counters since `Performance.enable` on this session (TaskDuration: the main thread's
// busy time, in seconds).
async function metrics(cdp: CDPSession): Promise<Record<string, number>> {
  const { metrics: list } = await cdp.send("Performance.getMetrics");
  return Object.fromEntries(list.map((m) => [m.name, m.value]));
}

async function heapAfterGc(p: PageUnderTest): Promise<number> {
  const cdp = await p.page.context().newCDPSession(p.page);
  await cdp.send("HeapProfiler.collectGarbage");
  const { usedSize } = await cdp.send("Runtime.getHeapUsage");
  await cdp.detach();
  return usedSize / (1024 * 1024);
}

function report(...lines: string[]): void {
  process.stdout.write(`${lines.join("\n")}\n`);
}

test(`a burst of ${LINKS} links`, async () => {
  const older = Array.from({ length: 20 }, (_, i) =>
    snapshot({ id: i + 1, file_name: `older-${i + 1}.bin`, status: "completed", size: 20_000, downloaded: 20_000 }),
  );
  const p = await harness.open(mainWindow({ list: older }));
  await p.page.locator(".main-window").waitFor();
  await p.page.waitForFunction(() => document.querySelectorAll(".table tbody tr").length > 0);
  await watchToasts(p);
  await p.page.evaluate(() => {
    const r = { gaps: [] as number[], frames: 0, maxGap: 0, last: performance.now(), on: true };
    (window as unknown as { __vykFrames: typeof r }).__vykFrames = r;
    const frame = () => {
      const now = performance.now();
      const gap = now - r.last;
      r.last = now;
      r.frames += 1;
      r.maxGap = Math.max(r.maxGap, gap);
      if (gap > 50) r.gaps.push(Math.round(gap));
      if (r.on) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });

  const cdp = await p.page.context().newCDPSession(p.page);
  await cdp.send("Performance.enable");
  const profile = process.env.VYK_BURST_PROFILE;
  if (profile) {
    await cdp.send("Profiler.enable");
    await cdp.send("Profiler.setSamplingInterval", { interval: 200 });
    await cdp.send("Profiler.start");
  }
  const before = await metrics(cdp);
  const template = snapshot({ id: 0, size: 20_000, category: "General" });
  const { durationMs, events } = await playBurst(p, { links: LINKS, firstId: 100, stepMs: STEP_MS, template, listed: older });
  // Done once the page shows the last download complete and the count of all downloads.
  const settle0 = Date.now();
  await p.page.waitForFunction(
    ([name, count]) =>
      document.querySelector(".table tbody tr .name-cell .n")?.textContent === name &&
      document.querySelector(".sidebar .nav .nav-item.active .count")?.textContent === count,
    [`burst-${LINKS}.bin`, String(LINKS + older.length)] as const,
    { timeout: 600_000, polling: 50 },
  );
  const settledMs = Date.now() - settle0;
  const frames = await p.page.evaluate(() => {
    const r = (window as unknown as { __vykFrames: { gaps: number[]; frames: number; maxGap: number; on: boolean } }).__vykFrames;
    r.on = false;
    return { gaps: r.gaps, frames: r.frames, maxGap: r.maxGap };
  });
  const during = await metrics(cdp);
  if (profile) writeFileSync(profile, JSON.stringify((await cdp.send("Profiler.stop")).profile));
  await p.page.waitForTimeout(2000);
  const after = await metrics(cdp);
  const heap = await heapAfterGc(p);
  const calls = await p.calls();
  const count = (name: string) => calls.filter((c) => c.name === name).length;
  const toasts = await toastsSeen(p);

  const busyBurst = during.TaskDuration - before.TaskDuration;
  const busyIdle = (after.TaskDuration - during.TaskDuration) / 2;
  const over = frames.gaps.filter((g) => g > GOAL_FRAME_MS);
  const load = loadavg().map((l) => l.toFixed(1)).join(", ");
  report(
    `a burst of ${LINKS} links, ${events} events over ${(durationMs / 1000).toFixed(1)} s (load average ${load}; headless Chromium):`,
    `  the page showed the end ${settledMs} ms after the last event`,
    `  list reads ${count("list_downloads")}, disk reads ${count("disk_space")}`,
    `  frames ${frames.frames}; the longest gap ${frames.maxGap.toFixed(0)} ms; gaps over ${GOAL_FRAME_MS} ms: ${over.length}` +
      (over.length ? ` (longest ${over.sort((a, b) => b - a).slice(0, 8).join(", ")})` : ""),
    `  main thread busy during the burst ${busyBurst.toFixed(1)} s (script ${(during.ScriptDuration - before.ScriptDuration).toFixed(1)} s); ` +
      `in the 2 s after: ${(busyIdle * 100).toFixed(1)}% of the time`,
    `  script heap after a collection ${heap.toFixed(1)} MiB`,
    `  notices shown: at most ${toasts.most} at once, the last "${toasts.seen.at(-1)}"`,
    `goals:`,
    `  ${frames.maxGap <= GOAL_FRAME_MS ? "met    " : "NOT MET"} a frame at least every ${GOAL_FRAME_MS} ms`,
    `  ${busyIdle < GOAL_IDLE ? "met    " : "NOT MET"} idle after the burst (main thread busy < ${GOAL_IDLE * 100}% of the time)`,
    `  ${count("list_downloads") <= 3 + Math.ceil(durationMs / 250) ? "met    " : "NOT MET"} at most one list read per 250 ms of the burst (+3)`,
  );
});
