import { loadavg } from "node:os";
import { afterAll, beforeAll, expect, test } from "vitest";
import type { DownloadSnapshot, Segment } from "../../ui/src/backend/types";
import { snapshot } from "../../ui/tests/support/fixtures";
import type { RecordedCall } from "../../ui/tests/support/mockBridge";
import { held, startPageHarness, type Harness, type PageUnderTest } from "../../ui/tests/support/pageHarness";
import { mainWindow } from "../../ui/tests/pages/main/mainPage";
import { MainThread, traced, type FrameWork } from "./frameTrace";

// How the main window copes with a long history: the built pages in Chromium, a list of N
// downloads of which 50 run, and the times from a stimulus (the list's answer, a progress event, a
// click on a sortable header or a sidebar entry) to the first frame painted after the page showed
// its effect. Every time is taken inside the page (performance.now()), so the test driver's own
// round trips do not count. Scrolling is measured as the intervals between frames while the list
// scrolls by 240 px a frame.
//
// A time to the next frame includes waiting for that frame to come round. So progress events and
// scrolling are also measured from a trace (frameTrace.ts): the main thread's work of the frame
// that first shows the change, which must fit in one 16.7 ms frame, split into the page's script
// and the frame's style and layout, paint and compositing; and the same for the frames that run
// with nothing happening but the running rows' motion. The page also counts long-animation-frame
// entries (frames over 50 ms) as a check on the trace.
//
//   VYK_BENCH_COUNTS=200,1000,5000 (default 5000)   VYK_BENCH_EVENTS=30 (progress events per size)
//   VYK_BENCH_MOTION=off (the Animations setting off) or reduce (the system asks for reduced motion):
//   what the rows' motion costs the frames, against the default motion in another run

const MiB = 1024 * 1024;
const RUNNING = 50;
const counts = (process.env.VYK_BENCH_COUNTS ?? "5000").split(",").map(Number);
const EVENTS = Number(process.env.VYK_BENCH_EVENTS ?? 30);
const CATEGORIES = ["Musics", "Compressed", "Videos", "Programs", "Documents", "APKs", "Images", "General"];
const EXTENSIONS = ["mp3", "zip", "mp4", "exe", "pdf", "apk", "png", "bin"];
const MOTION = process.env.VYK_BENCH_MOTION ?? "on";
const motion = {
  settings: { animations: MOTION !== "off" },
  reducedMotion: MOTION === "reduce" ? ("reduce" as const) : ("no-preference" as const),
};

function segments(size: number, done: number): Segment[] {
  const step = size / 8;
  return Array.from({ length: 8 }, (_, i) => {
    const start = Math.floor(i * step);
    const end = i === 7 ? size : Math.floor((i + 1) * step);
    const pos = start + Math.floor((end - start) * done);
    return { start, end, pos, durable: pos, active: true };
  });
}

// The newest downloads run (so they lead the list, sorted by date); the history behind them is
// mostly finished, with some paused, failed and waiting ones.
function history(n: number, tick = 0): DownloadSnapshot[] {
  const now = Date.parse("2026-06-01T12:00:00Z");
  return Array.from({ length: n }, (_, i) => {
    const id = i + 1;
    const k = id % CATEGORIES.length;
    const running = id > n - RUNNING;
    const size = (1 + (id % 97)) * 37 * MiB;
    const created = new Date(now - (n - id) * 60_000).toISOString().replace(/\.\d{3}Z$/, "Z");
    const base = { id, file_name: `file-${id}.${EXTENSIONS[k]}`, category: CATEGORIES[k], size, created_at: created };
    if (running) {
      // Half a percent over a whole one, so the shown percent moves by exactly one each tick.
      const done = (10 + tick + 0.5) / 100;
      return snapshot({
        ...base,
        status: "downloading",
        downloaded: Math.floor(size * done),
        segments: segments(size, done),
        speed: (1 + (id % 7)) * MiB,
        eta: 60 + id,
        connections: 8,
      });
    }
    if (id % 50 === 0) return snapshot({ ...base, status: "queued", downloaded: 0 });
    if (id % 25 === 0) return snapshot({ ...base, status: "failed", downloaded: size / 4, error: "HTTP 403" });
    if (id % 10 === 0) return snapshot({ ...base, status: "paused", downloaded: size / 3 });
    return snapshot({ ...base, status: "completed", downloaded: size, finished_at: created });
  });
}

// In the page: runs `act` and waits until `done` holds, checking after every change of the document,
// then for the next frame to be painted. Gives two times in milliseconds from before `act`: until
// the page's scripts had changed the document ("script"), and until that change was painted
// ("painted"). The second includes the browser's style, layout and paint of the whole window, which
// a machine under load slows for any change at all; compare it with the run of one download.
// With `mark`, the page also sets the user-timing marks `${mark}-stimulus` and `${mark}-effect`
// for the trace.
async function timed(p: PageUnderTest, act: string, done: string, arg?: unknown, mark?: string): Promise<[number, number]> {
  return p.page.evaluate(
    async ([actSource, doneSource, a, m]) => {
      const actFn = new Function("arg", actSource) as (arg: unknown) => void;
      const doneFn = new Function(doneSource) as () => boolean;
      if (m) performance.mark(`${m}-stimulus`);
      const t0 = performance.now();
      let script: number | undefined;
      await new Promise<void>((resolve) => {
        const check = () => {
          if (script !== undefined || !doneFn()) return;
          script = performance.now() - t0;
          if (m) performance.mark(`${m}-effect`);
          observer.disconnect();
          requestAnimationFrame(() => setTimeout(resolve, 0));
        };
        const observer = new MutationObserver(check);
        observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
        actFn(a);
        check();
      });
      return [script!, performance.now() - t0] as [number, number];
    },
    [act, done, arg, mark] as const,
  );
}

const FRAME_MS = 1000 / 60;

// Medians of a frame's parts, and how many frames' work did not fit in one.
function frameWork(frames: FrameWork[]): string {
  if (frames.length === 0) return "no frames";
  const median = (key: keyof FrameWork) => stats(frames.map((f) => f[key])).split(",")[0].replace("median ", "");
  const over = frames.filter((f) => f.total > FRAME_MS).length;
  return (
    `${stats(frames.map((f) => f.total))}; main thread's CPU time ${stats(frames.map((f) => f.cpu))}; ` +
    `medians: script ${median("script")}, in the frame: script ` +
    `${median("frameScript")}, style ${median("style")}, layout ${median("layout")}, paint ${median("paint")}, ` +
    `compositing ${median("composite")} (whole frame ${median("render")}); ${over} of ${frames.length} over 16.7 ms`
  );
}

// Long animation frames (over 50 ms) the page saw since the last call, and their longest blocking.
async function longFrames(p: PageUnderTest): Promise<string> {
  const seen = await p.page.evaluate(() => {
    const w = window as unknown as { __vykLongFrames?: PerformanceEntry[] };
    const entries = w.__vykLongFrames ?? [];
    w.__vykLongFrames = [];
    return entries.map((e) => (e as unknown as { blockingDuration: number }).blockingDuration);
  });
  return `${seen.length} long animation frames (over 50 ms)${seen.length ? `, blocking up to ${Math.max(...seen).toFixed(0)} ms` : ""}`;
}

async function watchLongFrames(p: PageUnderTest): Promise<void> {
  await p.page.evaluate(() => {
    const w = window as unknown as { __vykLongFrames: PerformanceEntry[] };
    w.__vykLongFrames = [];
    new PerformanceObserver((list) => w.__vykLongFrames.push(...list.getEntries())).observe({ type: "long-animation-frame" });
  });
}

function timings(pairs: [number, number][]): string {
  return `script ${stats(pairs.map((v) => v[0]))}; painted ${stats(pairs.map((v) => v[1]))}`;
}

function stats(values: number[]): string {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return `median ${at(0.5).toFixed(1)} ms, p90 ${at(0.9).toFixed(1)} ms, max ${sorted[sorted.length - 1].toFixed(1)} ms (${values.length})`;
}

let harness: Harness;
beforeAll(async () => {
  harness = await startPageHarness();
});
afterAll(() => harness?.close());

// Each figure is printed as soon as it is measured, so a run cut short still tells something.
function report(...lines: string[]): void {
  process.stdout.write(`${lines.join("\n")}\n`);
}

for (const n of counts) {
  test(`${n} downloads, ${RUNNING} running`, async () => {
    const list = history(n);
    const firstList: [number, number][] = [];
    let p: PageUnderTest | undefined;
    for (let run = 0; run < 3; run++) {
      p = await harness.open(mainWindow({ ...motion, answers: { list_downloads: held() } }));
      // The window renders once its first reads have come, so nothing shows while the list is held.
      const opened = p;
      let call: RecordedCall | undefined;
      await expect
        .poll(async () => (call = (await opened.calls()).find((c) => c.name === "list_downloads" && !c.settled)))
        .toBeDefined();
      firstList.push(
        await timed(
          p,
          `window.__vykMock.settle(${call!.id}, { value: arg })`,
          `return document.querySelectorAll(".table tbody tr").length > 0`,
          list,
        ),
      );
      if (run < 2) await p.page.context().close();
    }
    const page = p!;
    const load = loadavg().map((l) => l.toFixed(1)).join(", ");
    report(`${n} downloads (load average ${load}; motion ${MOTION}; headless Chromium, software rendering):`);
    report(`  first list after its answer: ${timings(firstList)}`);
    await watchLongFrames(page);

    // The first frames after the list are its own; the running rows' motion alone, a second long.
    const quiet = await traced(page.page, async () => {
      await page.page.evaluate(() => performance.mark("vyk-quiet-start"));
      await page.page.waitForTimeout(1000);
      await page.page.evaluate(() => performance.mark("vyk-quiet-end"));
    });
    const idle = new MainThread(quiet, "vyk-").framesBetween("vyk-quiet-start", "vyk-quiet-end");
    report(`  a second with nothing happening: ${idle.length} frames; work per frame: ${frameWork(idle)}`);

    const progress: [number, number][] = [];
    const progressTrace = await traced(page.page, async () => {
      for (let tick = 1; tick <= EVENTS; tick++) {
        const data = history(n, tick).slice(n - RUNNING);
        const label = `document.querySelector(".table tbody tr .status .lbl-main")?.textContent`;
        const before = await page.page.evaluate(label);
        progress.push(
          await timed(
            page,
            `window.__vykMock.emit("vyk://event", { type: "progress", data: arg })`,
            `return ${label} !== ${JSON.stringify(before)}`,
            data,
            `vyk-progress-${tick}`,
          ),
        );
      }
    });
    const progressThread = new MainThread(progressTrace, "vyk-");
    const progressFrames: FrameWork[] = [];
    for (let tick = 1; tick <= EVENTS; tick++) {
      const frame = progressThread.frameAfter(`vyk-progress-${tick}-stimulus`, `vyk-progress-${tick}-effect`);
      if (frame) progressFrames.push(frame);
    }

    report(`  next frame after a progress event: ${timings(progress)}`);
    report(`  work of the frame that shows a progress event: ${frameWork(progressFrames)}`);
    report(`  during the progress events: ${await longFrames(page)}`);

    // Sorting: by size and by name (ascending, then descending), by date. Done once the header
    // shows the new order: the rows change in the same commit.
    const sorting: [number, number][] = [];
    for (const header of ["col-size", "col-size", "col-name", "col-name", "col-date"]) {
      const th = `document.querySelector(".table thead th.${header}")`;
      const before = await page.page.evaluate(`${th}.getAttribute("aria-sort")`);
      sorting.push(
        await timed(page, `${th}.querySelector("button").click()`, `return ${th}.getAttribute("aria-sort") !== ${JSON.stringify(before)}`),
      );
    }
    report(`  sorting by a header: ${timings(sorting)}`);

    // Filtering by a sidebar entry: Finished, a category, Unfinished, All. Done once the entry is
    // the current one.
    const filtering: [number, number][] = [];
    const entries = [
      ".nav > .nav-item:nth-of-type(3)",
      ".nav-sub .nav-item:nth-child(3)",
      ".nav > .nav-item:nth-of-type(2)",
      ".nav > .nav-item:nth-of-type(1)",
    ];
    for (const selector of entries) {
      const entry = `document.querySelector(${JSON.stringify(selector)})`;
      filtering.push(await timed(page, `${entry}.click()`, `return ${entry}.classList.contains("active")`));
    }
    report(`  filtering by a sidebar entry: ${timings(filtering)}`);

    await longFrames(page);
    let frames: number[] = [];
    const scrollTrace = await traced(page.page, async () => {
      frames = await page.page.evaluate(async () => {
        const wrap = document.querySelector(".table-wrap") as HTMLElement;
        wrap.scrollTop = 0;
        const intervals: number[] = [];
        await new Promise<void>((resolve) => {
          let last = performance.now();
          let left = 90;
          const step = (t: number) => {
            intervals.push(t - last);
            last = t;
            wrap.scrollTop += 240;
            if (--left > 0) requestAnimationFrame(step);
            else resolve();
          };
          requestAnimationFrame((t) => {
            last = t;
            performance.mark("vyk-scroll-start");
            requestAnimationFrame(step);
          });
        });
        performance.mark("vyk-scroll-end");
        return intervals;
      });
    });
    const scrolled = new MainThread(scrollTrace, "vyk-").framesBetween("vyk-scroll-start", "vyk-scroll-end");

    const rows = await page.page.locator(".table tbody tr").count();
    report(
      `  scrolling, frame intervals: ${stats(frames)}, ${frames.filter((f) => f > 20).length} frames over 20 ms`,
      `  scrolling, work per frame: ${frameWork(scrolled)}`,
      `  while scrolling: ${await longFrames(page)}`,
      `  rows in the document: ${rows}`,
    );
  });
}
