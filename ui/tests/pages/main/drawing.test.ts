import { describe, expect, it } from "vitest";
import { snapshot } from "../../support/fixtures";
import { harnessForFile, type PageUnderTest } from "../../support/pageHarness";
import { openMain, realisticList, row, rowNames, stopClock } from "./mainPage";

// What the main window draws while downloads run: the endless motions of a running row, and nothing
// at all while the window cannot be seen.

const harness = harnessForFile();

const running = snapshot({
  id: 1,
  file_name: "live.bin",
  status: "downloading",
  size: 1000,
  downloaded: 300,
  speed: 50,
  segments: [
    { start: 0, end: 500, pos: 200, durable: 200, active: true },
    { start: 500, end: 1000, pos: 600, durable: 600, active: true },
  ],
});

describe("a running row's motions", () => {
  // A theme's glow around the moving pieces, as the built-in look gives them.
  const themeGlow = ".table tbody tr.row-live .segbar > span > i.on { box-shadow: 0 0 10px rgba(42, 179, 174, 0.45); }";

  // A piece being fetched has a clear fill, there for the glow alone: without one it is not drawn.
  it.each([
    ["hardware", "vyk-flow", "vyk-breathe", "brightness(1.15)", "rgba(42, 179, 174, 0.45) 0px 0px 10px 0px", 2],
    ["software", "none", "none", "none", "none", 0],
  ] as const)("with %s rendering: flow %s, icon %s, flow filter %s, glow %s, %i clear fills drawn", async (rendering, flow, icon, filter, glow, fills) => {
    const p = await openMain(harness, { list: [running], rendering });
    await p.page.addStyleTag({ content: themeGlow });
    const live = row(p, "live.bin");
    await live.locator(".segbar > i.flow").first().waitFor({ state: "attached" });
    const drawn = await live.evaluate((tr) => ({
      flow: getComputedStyle(tr.querySelector(".segbar > i.flow")!, "::before").animationName,
      icon: getComputedStyle(tr.querySelector(".name-cell .ico")!).animationName,
      filter: getComputedStyle(tr.querySelector(".segbar > i.flow")!, "::before").filter,
      glow: getComputedStyle(tr.querySelector(".segbar > span > i.on")!).boxShadow,
      fills: [...tr.querySelectorAll(".segbar > span > i.on")].filter((i) => i.getClientRects().length > 0).length,
    }));
    expect(drawn).toEqual({ flow, icon, filter, glow, fills });
  });
});

describe("a notice's entry", () => {
  it.each([
    ["hardware", "vyk-toast-in"],
    ["software", "none"],
  ] as const)("with %s rendering: %s", async (rendering, entry) => {
    const p = await openMain(harness, { list: [running], rendering });
    await expect.poll(() => rowNames(p)).toEqual(["live.bin"]);
    await p.emit("vyk://browser-batch", { added: 3, failed: 0 });
    const toast = p.page.locator(".toast");
    await toast.waitFor();
    expect(await toast.evaluate((t) => getComputedStyle(t).animationName)).toBe(entry);
  });
});

describe("a main window nobody sees", () => {
  // Minimized or in the tray (the page is hidden), or covered whole by other windows (the shell
  // says so).
  const unseen = {
    hidden: (p: Awaited<ReturnType<typeof openMain>>, on: boolean) => p.setHidden(on),
    covered: (p: Awaited<ReturnType<typeof openMain>>, on: boolean) => p.emit("vyk://covered", on),
  };
  it.each(Object.keys(unseen) as (keyof typeof unseen)[])(
    "while %s keeps progress without drawing it and shows the latest once it can be seen",
    async (how) => {
      const p = await openMain(harness, { list: [running] });
      await expect.poll(() => rowNames(p)).toEqual(["live.bin"]);
      const pct = () => row(p, "live.bin").locator(".status .pct").textContent();
      expect(await pct()).toBe("30%");

      await unseen[how](p, true);
      for (const downloaded of [500, 700]) {
        await p.emit("vyk://event", { type: "progress", data: [{ ...running, downloaded }] });
      }
      // A later event of another kind is the mark that the progress events were taken.
      await p.emit("vyk://event", { type: "queues_changed" });
      await expect.poll(() => p.invoked("get_queues")).toHaveLength(2);
      await p.frames();
      expect(await pct()).toBe("30%");

      await unseen[how](p, false);
      await expect.poll(pct).toBe("70%");
    },
  );

  it.each(Object.keys(unseen) as (keyof typeof unseen)[])(
    "while %s leaves the disk's space unread, and reads it once it can be seen",
    async (how) => {
      const p = await openMain(harness, { list: [running], fakeClock: true });
      await expect.poll(() => rowNames(p)).toEqual(["live.bin"]);
      await stopClock(p);
      const reads = async () => (await p.invoked("disk_space")).length;
      const first = await reads();

      await unseen[how](p, true);
      // Three times the refresh's period.
      await p.page.clock.runFor(46_000);
      expect(await reads()).toBe(first);

      await unseen[how](p, false);
      await expect.poll(reads).toBe(first + 1);
      await p.page.clock.runFor(15_000);
      await expect.poll(reads).toBe(first + 2);
    },
  );
});

describe("a running row's bar", () => {
  it("moves a piece's fill and the flow's outline only when the piece reaches the next step", async () => {
    const done = { start: 0, end: 50_000, pos: 50_000, durable: 50_000, active: false };
    const seg = (pos: number) => [done, { start: 50_000, end: 100_000, pos, durable: pos, active: true }];
    const live = { ...running, size: 100_000, downloaded: 60_000, segments: seg(60_000) };
    const p = await openMain(harness, { list: [live] });
    await expect.poll(() => rowNames(p)).toEqual(["live.bin"]);
    const bar = row(p, "live.bin").locator(".status .bar");
    const drawn = () =>
      bar.evaluate((b) => ({
        fill: (b.querySelectorAll("span > i")[1] as HTMLElement).style.transform,
        // No flow once no piece is being fetched.
        outline: (b.querySelector("i.flow") as HTMLElement | null)?.style.clipPath ?? null,
      }));
    const first = await drawn();
    expect(first.fill).toBe("scaleX(0.2)");
    // A fifth of a percent of the bar is 200 bytes here.
    const cases: [number, string][] = [
      [60_050, "scaleX(0.2)"],
      [60_099, "scaleX(0.2)"],
      [60_101, "scaleX(0.204)"],
      [60_250, "scaleX(0.204)"],
      [100_000, "scaleX(1)"],
    ];
    for (const [pos, fill] of cases) {
      await p.emit("vyk://event", { type: "progress", data: [{ ...live, downloaded: pos, segments: seg(pos) }] });
      await p.frames();
      const now = await drawn();
      expect(now.fill, `at ${pos}`).toBe(fill);
      if (fill === first.fill) expect(now.outline, `at ${pos}`).toBe(first.outline);
    }
  });
});

describe("a row's parts the look hides", () => {
  type Row = ReturnType<typeof row>;
  // The part, how a theme shows it, how it is read, and what it reads at 300, 500 and 700 bytes (at
  // 500 and 700 bytes a second after the first). The usual looks hide these.
  const parts: [string, string, (r: Row) => Promise<string | null>, string[]][] = [
    [
      "the name cell's sizes",
      ".name-cell .of{display:block}",
      (r) => r.locator(".name-cell .of").textContent(),
      ["300 B of 1000 B", "500 B of 1000 B", "700 B of 1000 B"],
    ],
    [
      "the name cell's bar",
      ".name-cell .n-bar{display:block}",
      (r) => r.locator(".name-cell .n-bar > span > i").nth(1).evaluate((i) => (i as HTMLElement).style.transform),
      ["scaleX(0.2)", "scaleX(0.6)", "scaleX(1)"],
    ],
    [
      "the speed column",
      ".table .col-speed{display:table-cell}.table col.c-speed{display:table-column}",
      (r) => r.locator(".col-speed .sp").textContent(),
      ["50 B/s", "500 B/s", "700 B/s"],
    ],
  ];
  // The second piece holds all but the first 200 bytes.
  const at = (downloaded: number) => ({
    ...running,
    downloaded,
    speed: downloaded,
    segments: [running.segments[0], { ...running.segments[1], pos: 300 + downloaded, durable: 500 }],
  });
  it.each(parts)(
    "%s: kept as drawn while hidden, drawn with the latest figures once shown, then at every event",
    async (_, reveal, read, [first, second, third]) => {
      const p = await openMain(harness, { list: [running] });
      await expect.poll(() => rowNames(p)).toEqual(["live.bin"]);
      const shown = () => read(row(p, "live.bin"));
      expect(await shown()).toBe(first);

      await p.emit("vyk://event", { type: "progress", data: [at(500)] });
      await expect.poll(() => row(p, "live.bin").locator(".status .lbl-main").textContent()).toBe("50%");
      await p.frames();
      expect(await shown()).toBe(first);

      await p.page.addStyleTag({ content: reveal });
      await expect.poll(shown).toBe(second);
      await p.emit("vyk://event", { type: "progress", data: [at(700)] });
      await expect.poll(shown).toBe(third);
    },
  );
});

describe("a running bar painted by the processor", () => {
  // Pieces of every kind: done, being fetched at several fills, not started.
  const size = 1_600_000;
  const segments = Array.from({ length: 16 }, (_, i) => {
    const start = i * 100_000;
    const pos = i % 5 === 0 ? start + 100_000 : start + ((i * 37_000) % 100_000);
    return { start, end: start + 100_000, pos, durable: pos, active: pos < start + 100_000 };
  });
  const live = { ...running, size, downloaded: 700_000, segments };
  // Wide, with gaps of a colour of their own, so that a piece's fill or gap a pixel off shows.
  const large = ".table .status .bar { width: 320px !important; height: 12px !important; --seg-gap: #ff0000; }";
  // What the processor leaves out: the flow's motion and filter.
  const still = ".segbar > i.flow::before { animation: none !important; filter: none !important; }";

  it.each(["dark", "light"])("looks as the GPU draws it standing still (%s)", async (theme) => {
    const picture = async (rendering: "hardware" | "software") => {
      const p = await openMain(harness, { list: [live], rendering, settings: { theme } });
      await expect.poll(() => rowNames(p)).toEqual(["live.bin"]);
      await p.page.addStyleTag({ content: large + still });
      await p.frames();
      return row(p, "live.bin").locator(".status .bar").screenshot({ animations: "disabled" });
    };
    const [gpu, processor] = [await picture("hardware"), await picture("software")];
    expect(processor.equals(gpu)).toBe(true);
  });
});

describe("the body's blocks", () => {
  // Stretched grid items are laid out and painted again in full by WebKit at every change inside
  // them; each block gets the body's height as a length instead, and keeps it through resizes.
  it("take the body's height as a length, not by stretching, and follow the window's size", async () => {
    const p = await openMain(harness, { list: [running] });
    await expect.poll(() => rowNames(p)).toEqual(["live.bin"]);
    // The blocks shown (sidebar and main column in the classic look) that are as high as the body
    // by a length of its height; -1 while any is not.
    const sized = () =>
      p.page.locator(".app-body").evaluate((body) => {
        const height = body.getBoundingClientRect().height;
        const shown = [...body.children].filter((b) => b.getClientRects().length > 0);
        const fit = shown.every(
          (b) => getComputedStyle(b).alignSelf === "start" && b.getBoundingClientRect().height === height,
        );
        return fit && body.style.getPropertyValue("--body-h") === `${height}px` ? shown.length : -1;
      });
    for (const height of [641, 820, 600]) {
      await p.page.setViewportSize({ width: 1163, height });
      await expect.poll(sized).toBe(2);
    }
  });
});

// The most elements that one restyle of the page touched while `act` ran, from Chromium's own trace
// of its work; every restyle is done before the trace ends.
async function mostRestyled(p: PageUnderTest, act: () => Promise<void>): Promise<number> {
  const cdp = await p.page.context().newCDPSession(p.page);
  const counts: number[] = [];
  cdp.on("Tracing.dataCollected", ({ value }) => {
    for (const e of value as unknown as { name: string; args?: { elementCount?: number } }[]) {
      if (e.name === "UpdateLayoutTree" && e.args?.elementCount !== undefined) counts.push(e.args.elementCount);
    }
  });
  const complete = new Promise((resolve) => cdp.once("Tracing.tracingComplete", resolve));
  await cdp.send("Tracing.start", { categories: "devtools.timeline", transferMode: "ReportEvents" });
  await act();
  await p.page.evaluate(() => document.body.offsetHeight);
  await cdp.send("Tracing.end");
  await complete;
  await cdp.detach();
  return Math.max(0, ...counts);
}

describe("a notice", () => {
  // Notices come and go after every burst of finished downloads, mostly with no dialog open: what
  // they change must restyle them, not the page (a custom property set on the root restyles every
  // element, some 40 ms of the main window's in WebKit).
  it("restyles only the notices as it comes and as it goes", async () => {
    const finished = Array.from({ length: 300 }, (_, i) =>
      snapshot({ id: 100 + i, file_name: `part-${i}.bin`, status: "completed", size: 20_000, downloaded: 20_000 }),
    );
    const p = await openMain(harness, { list: [...realisticList(), ...finished] });
    await expect.poll(() => rowNames(p)).not.toEqual([]);
    const elements = await p.page.evaluate(() => document.getElementsByTagName("*").length);
    expect(elements).toBeGreaterThan(1000);

    const toast = p.page.locator(".toast");
    const comes = await mostRestyled(p, async () => {
      await p.emit("vyk://browser-batch", { added: 3, failed: 0 });
      await toast.waitFor();
    });
    const goes = await mostRestyled(p, () => toast.waitFor({ state: "detached" }));
    expect(comes, "elements restyled at once as it comes").toBeLessThan(20);
    expect(goes, "elements restyled at once as it goes").toBeLessThan(20);
  });
});
