import { describe, expect, it, vi } from "vitest";
import type { DownloadSnapshot } from "../../../src/backend/types";
import { snapshot } from "../../support/fixtures";
import { harnessForFile, type PageUnderTest } from "../../support/pageHarness";
import { openMain, realisticList, row } from "./mainPage";

vi.setConfig({ testTimeout: 120_000 });

const harness = harnessForFile();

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

function open(language: string, list: DownloadSnapshot[], viewport?: { width: number; height: number }) {
  return openMain(harness, { settings: { language }, list, viewport });
}

async function drawn(p: PageUnderTest) {
  await p.page.locator(".table tbody tr").first().waitFor();
  await p.page.evaluate(() => document.fonts.ready);
  await p.frames();
}

describe("the status label in Persian mirrors English", () => {
  // Where the sub part's text stands: beside the percent's, after it in the reading direction and
  // the label's gap apart.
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
        const main = textBox(label.querySelector(".lbl-main")!);
        const sub = textBox(label.querySelector(".sub")!);
        const sameLine = Math.abs(main.top - sub.top) < main.height / 2;
        return { sameLine, gap: Math.round(rtl ? main.left - sub.right : sub.left - main.right) };
      });

  it.each(["en", "fa"])("%s: the speed stands beside the percent", async (language) => {
    const list = [
      ...withRunning({ speed: Math.round(99.99 * MiB) }).filter((d) => d.id === 40 || d.status === "completed"),
      snapshot({ id: 41, file_name: "again.iso", status: "retrying", size: 2000, downloaded: 500 }),
    ];
    const wide = await open(language, list, { width: 1800, height: 900 });
    await drawn(wide);
    for (const name of [NAME, "again.iso"]) expect(await placement(wide, name)).toEqual({ sameLine: true, gap: 4 });
  });
});
