import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it, vi } from "vitest";
import type { DownloadSnapshot } from "../../../src/backend/types";
import { snapshot } from "../../support/fixtures";
import { harnessForFile, ok, type PageUnderTest } from "../../support/pageHarness";
import { uiDir } from "../../support/paths";
import { openMain, realisticList, row } from "./mainPage";

// The size, status, time and date columns are as wide as what they show needs, and the name gets
// the rest: at the default size a name of 24 characters shows whole beside a running row, in both
// languages and both built-in looks, with nothing of the row cut. (The whole window's texts are
// textFit.test.ts's.)

vi.setConfig({ testTimeout: 120_000 });

const harness = harnessForFile();
const textFit = readFileSync(join(uiDir, "tests/support/textFit.js"), "utf8");
const carbon = readFileSync(join(uiDir, "../engine/themes/builtin/carbon/carbon.css"), "utf8");

const MiB = 1024 * 1024;
const GiB = 1024 * MiB;
const NAME = "ubuntu-24.04-desktop.iso";

// A running download with a known size, a speed and a time left, among the realistic list.
function withRunning(patch: Partial<DownloadSnapshot> = {}): DownloadSnapshot[] {
  const ubuntu = snapshot({
    id: 40,
    file_name: NAME,
    category: "Programs",
    status: "downloading",
    size: Math.round(4.59 * GiB),
    downloaded: Math.round(1.46 * GiB),
    speed: 6.4 * MiB,
    eta: 3599,
    created_at: "2025-03-07T10:00:00Z",
    ...patch,
  });
  return [ubuntu, ...realisticList()];
}

const looks = [
  ["en", "classic"],
  ["en", "carbon"],
  ["fa", "classic"],
  ["fa", "carbon"],
] as const;

function open(language: string, theme: string, list: DownloadSnapshot[], viewport?: { width: number; height: number }) {
  return openMain(harness, {
    settings: { language },
    list,
    viewport,
    answers: { theme_css: ok(theme === "carbon" ? carbon : "") },
  });
}

async function drawn(p: PageUnderTest) {
  await p.page.locator(".table tbody tr").first().waitFor();
  await p.page.evaluate(() => document.fonts.ready);
  await p.frames();
}

// The widths of the table's columns that show, by their header's class.
function columnWidths(p: PageUnderTest): Promise<Record<string, number>> {
  return p.page.evaluate(() =>
    Object.fromEntries(
      [...document.querySelectorAll(".table thead th")]
        .map((th) => [th.classList[0], Math.round(th.getBoundingClientRect().width)] as const)
        .filter(([, width]) => width > 0),
    ),
  );
}

describe("the columns at the default size", () => {
  it.each(looks)("%s, %s: a name of 24 characters shows whole beside a running row, none of whose texts is cut", async (language, theme) => {
    const p = await open(language, theme, withRunning());
    await drawn(p);
    const name = row(p, NAME).locator(".name-cell .n");
    const [whole, shown] = await name.evaluate((n) => [n.scrollWidth, n.clientWidth]);
    expect(whole).toBeLessThanOrEqual(shown);
    // Every text of that row, and of the whole window, is whole.
    expect(await p.page.evaluate(textFit)).toEqual([]);
    expect(await p.problems()).toEqual([]);
  });

  it("give the name what they do not show: a finished list's columns are narrower than a running row's", async () => {
    const finished = realisticList().filter((d) => d.status === "completed");
    const p = await open("en", "carbon", finished);
    await drawn(p);
    const alone = await columnWidths(p);

    // A running download joins the list: the size, status and time columns take what its texts
    // need, from the name.
    await p.setAnswer("list_downloads", ok(withRunning().filter((d) => d.status === "completed" || d.id === 40)));
    await p.emit("vyk://event", { type: "list_changed" });
    await row(p, NAME).waitFor();
    await p.frames();
    const running = await columnWidths(p);
    for (const column of ["col-size", "col-status", "col-time"]) expect(running[column]).toBeGreaterThan(alone[column]);
    expect(running["col-name"]).toBeLessThan(alone["col-name"]);
    expect(await p.page.evaluate(textFit)).toEqual([]);
  });

  it("keep their widths while a running row's figures change, whatever their unit", async () => {
    const list = withRunning();
    const p = await open("en", "classic", list);
    await drawn(p);
    const before = await columnWidths(p);
    const ubuntu = list[0];
    for (const patch of [
      { downloaded: 90 * 1024, speed: 512, eta: 59 },
      { downloaded: Math.round(99.99 * MiB), speed: Math.round(99.99 * 1024), eta: 86399 },
      { downloaded: Math.round(4.5 * GiB), speed: Math.round(99.99 * MiB), eta: 3599 },
      { status: "retrying" as const, speed: 0, eta: null },
    ]) {
      await p.emit("vyk://event", { type: "progress", data: [{ ...ubuntu, ...patch }] });
      await p.frames();
      expect(await columnWidths(p)).toEqual(before);
      expect(await p.page.evaluate(textFit)).toEqual([]);
    }
  });

  it("put a status label and a header on two lines only where the name would keep less than a third", async () => {
    // The lines the texts of the running row's status label and of the date's header run over.
    const lines = (p: PageUnderTest) =>
      p.page.evaluate(() => {
        const count = (element: Element) => {
          const rects: DOMRect[] = [];
          const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
          for (let node = walker.nextNode(); node; node = walker.nextNode()) {
            const range = document.createRange();
            range.selectNodeContents(node);
            rects.push(...[...range.getClientRects()].filter((r) => r.width > 0));
          }
          let lines = 0;
          let bottom = -Infinity;
          for (const r of rects.sort((a, b) => a.top - b.top)) {
            if (r.top >= bottom - 1) lines += 1;
            bottom = Math.max(bottom, r.bottom);
          }
          return lines;
        };
        return {
          label: count(document.querySelector(".table tbody tr.row-live .status .lbl")!),
          header: count(document.querySelector(".table thead th.col-date button")!),
        };
      });
    // The running row with its widest speed beside finished rows.
    const list = withRunning({ speed: Math.round(99.99 * MiB) }).filter((d) => d.id === 40 || d.status === "completed");
    // A wide window: the name has more than a third with every label on one line.
    const wide = await open("en", "carbon", list, { width: 1800, height: 900 });
    await drawn(wide);
    expect(await lines(wide)).toEqual({ label: 1, header: 1 });
    // The default size: the status label and the date's header give the name room.
    const usual = await open("en", "carbon", list);
    await drawn(usual);
    expect(await lines(usual)).toEqual({ label: 2, header: 2 });
    expect(await usual.page.evaluate(textFit)).toEqual([]);
  });
});

describe("the status label in Persian mirrors English", () => {
  // Where the sub part's text stands: beside the percent's, after it in the reading direction and
  // the label's gap apart, or, on a line of its own, at the line's start.
  const placement = (p: PageUnderTest, name: string) =>
    row(p, name)
      .locator(".status .lbl")
      .evaluate((label) => {
        const textBox = (element: Element) => {
          const range = document.createRange();
          range.selectNodeContents(element);
          return range.getBoundingClientRect();
        };
        const rtl = getComputedStyle(label).direction === "rtl";
        const box = label.getBoundingClientRect();
        const main = textBox(label.querySelector(".lbl-main")!);
        const sub = textBox(label.querySelector(".sub")!);
        const sameLine = Math.abs(main.top - sub.top) < main.height / 2;
        return sameLine
          ? { sameLine, gap: Math.round(rtl ? main.left - sub.right : sub.left - main.right) }
          : { sameLine, start: Math.round(rtl ? box.right - sub.right : sub.left - box.left) };
      });

  it.each(["en", "fa"])("%s: the speed stands beside the percent, or starts the second line", async (language) => {
    const list = [
      ...withRunning({ speed: Math.round(99.99 * MiB) }).filter((d) => d.id === 40 || d.status === "completed"),
      snapshot({ id: 41, file_name: "again.iso", status: "retrying", size: 2000, downloaded: 500 }),
    ];
    // Room for every label on one line.
    const wide = await open(language, "classic", list, { width: 1800, height: 900 });
    await drawn(wide);
    for (const name of [NAME, "again.iso"]) expect(await placement(wide, name)).toEqual({ sameLine: true, gap: 4 });
    // The default size, where a label may take two lines.
    const usual = await open(language, "carbon", list);
    await drawn(usual);
    const placed = [await placement(usual, NAME), await placement(usual, "again.iso")];
    for (const place of placed) expect(place).toEqual(place.sameLine ? { sameLine: true, gap: 4 } : { sameLine: false, start: 0 });
    expect(placed.some((place) => !place.sameLine)).toBe(true);
  });
});
