import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it, vi } from "vitest";
import type { DownloadSnapshot } from "../../../src/backend/types";
import { queue, snapshot } from "../../support/fixtures";
import { harnessForFile, ok } from "../../support/pageHarness";
import { uiDir } from "../../support/paths";
import { openMain } from "./mainPage";

// The main window at its default size, 1163 by 641: every text a user needs is whole, in both
// languages and both built-in looks (classic is the base sheet alone, carbon adds its own sheet).
// Only file names, hosts and servers' error texts may end in an ellipsis. The rule is
// tests/support/textFit.js, which the window tests run in the real program's WebKit too.

// Pages under load answer slowly; each case scrolls through the whole list.
vi.setConfig({ testTimeout: 120_000 });

const harness = harnessForFile();
const textFit = readFileSync(join(uiDir, "tests/support/textFit.js"), "utf8");
const carbon = readFileSync(join(uiDir, "../engine/themes/builtin/carbon/carbon.css"), "utf8");
const folder = process.env.VYK_SCREENSHOTS;

const MB = 1024 * 1024;
const day = (n: number) => `2025-03-${String(n).padStart(2, "0")}T10:00:00Z`;

// The widest texts a list usually holds: sizes with both figures at their widest, every status
// text, the longest times left, and enough downloads for counts of three digits.
function widestList(): DownloadSnapshot[] {
  const rows = [
    snapshot({ id: 1, status: "downloading", size: 99.99 * MB, downloaded: 99.98 * MB, speed: 99.99 * MB, eta: 3599 }),
    snapshot({ id: 2, status: "downloading", size: 200 * MB, downloaded: 82.5 * MB, speed: 1023 * 1024, eta: 86399 }),
    snapshot({ id: 3, status: "retrying", size: 880 * MB, downloaded: 301 * MB }),
    snapshot({ id: 4, status: "connecting", size: null, downloaded: 0 }),
    snapshot({ id: 5, status: "queued", queue_id: null, size: 48 * MB }),
    snapshot({ id: 6, status: "queued", queue_id: 1, size: 640 * MB }),
    snapshot({ id: 7, status: "paused", size: 99.99 * 1024 * MB, downloaded: 88.88 * 1024 * MB }),
    snapshot({ id: 8, status: "failed", size: 12 * MB, downloaded: 3 * MB, error: "server returned HTTP 403 Forbidden" }),
    snapshot({ id: 9, status: "completed", size: 99.99 * MB, downloaded: 99.99 * MB, finished_at: day(20) }),
  ].map((d, i) => ({ ...d, file_name: `a-long-file-name-of-a-download-${d.id}.zip`, created_at: day(30 - i) }));
  const categories = ["Musics", "Compressed", "Videos", "Programs", "Documents", "APKs", "Images", "General"];
  for (let id = 10; id < 130; id++) {
    const category = categories[id % categories.length];
    rows.push(snapshot({ id, status: "completed", category, size: 20_480, downloaded: 20_480, finished_at: day(1 + (id % 18)) }));
  }
  return rows.map((d) => ({ ...d, size: d.size === null ? null : Math.round(d.size), downloaded: Math.round(d.downloaded) }));
}

// The two built-in queues, both running.
const runningQueues = () => [
  queue({ id: 1, name: "Main queue", builtin: true, items: [6], running: true }),
  queue({ id: 2, name: "Synchronization queue", builtin: true, items: [9], running: true }),
];

describe("texts at the default size", () => {
  it.each([
    ["en", "classic"],
    ["en", "carbon"],
    ["fa", "classic"],
    ["fa", "carbon"],
  ])("%s, %s: nothing a user needs is cut", async (language, theme) => {
    const p = await openMain(harness, {
      settings: { language, show_disk_widget: true },
      list: widestList(),
      queues: runningQueues(),
      answers: { theme_css: ok(theme === "carbon" ? carbon : "") },
    });
    await p.page.locator(".table tbody tr").first().waitFor();
    // The queues' group, closed at first.
    await p.page.locator(".sidebar .nav > .nav-item").last().click();
    await expect.poll(() => p.page.locator(".sidebar .nav-sub").count()).toBe(2);
    await p.page.evaluate(() => document.fonts.ready);
    if (folder) await p.page.screenshot({ path: join(folder, `text-fit-${language}-${theme}.png`) });

    // Page by page through the list, as only the rows in view are drawn.
    const cut: unknown[] = [];
    const wrap = p.page.locator(".table-wrap");
    for (;;) {
      cut.push(...((await p.page.evaluate(textFit)) as unknown[]));
      const more = await wrap.evaluate((w) => {
        if (w.scrollTop + w.clientHeight >= w.scrollHeight - 1) return false;
        w.scrollTop += w.clientHeight - 60;
        return true;
      });
      if (!more) break;
      await p.page.evaluate(() => new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(drawn))));
    }
    expect(cut).toEqual([]);
    expect(await p.problems()).toEqual([]);
  });
});
