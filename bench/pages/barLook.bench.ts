import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "vitest";
import type { DownloadSnapshot, Segment } from "../../ui/src/backend/types";
import { snapshot } from "../../ui/tests/support/fixtures";
import { ok, startPageHarness } from "../../ui/tests/support/pageHarness";
import { openMain } from "../../ui/tests/pages/main/mainPage";

// Pictures of the running rows' bars with every animation paused at the same moment, in both
// colour schemes, both directions, with and without the carbon sheet: to compare the bars' look
// between two builds (VYK_PAGES_DIST) by eye. Runs only with VYK_BAR_SHOTS=/folder/for/pictures.
//
//   VYK_BAR_SHOTS=/tmp/after npm run bench -- barLook

const out = process.env.VYK_BAR_SHOTS;
const carbon = readFileSync(new URL("../../engine/themes/builtin/carbon/carbon.css", import.meta.url), "utf8");

// [start, end, pos, active] per piece.
const rows: [string, [number, number, number, boolean][]][] = [
  ["eight-even.bin", Array.from({ length: 8 }, (_, i) => [i * 100, (i + 1) * 100, i * 100 + 15 + i * 10, true])],
  ["mixed.bin", [[0, 200, 200, false], [200, 300, 240, true], [300, 700, 380, true], [700, 760, 700, true], [760, 800, 790, false]]],
  ["half-done.bin", Array.from({ length: 8 }, (_, i) => [i * 100, (i + 1) * 100, i * 100 + (i < 4 ? 100 : 50), i >= 4])],
  ["two.bin", [[0, 400, 400, false], [400, 800, 410, true]]],
];

function list(): DownloadSnapshot[] {
  return rows.map(([name, pieces], i) => {
    const size = pieces[pieces.length - 1][1];
    const segments: Segment[] = pieces.map(([start, end, pos, active]) => ({ start, end, pos, durable: pos, active }));
    const downloaded = segments.reduce((n, s) => n + s.pos - s.start, 0);
    return snapshot({ id: i + 1, file_name: name, status: "downloading", size, downloaded, segments, speed: 1000, eta: 60, connections: 8 });
  });
}

test.skipIf(!out)("bars' look, motion paused", async () => {
  mkdirSync(out!, { recursive: true });
  const harness = await startPageHarness();
  for (const theme of ["classic", "carbon"] as const)
    for (const scheme of ["dark", "light"] as const)
      for (const language of ["en", "fa"] as const) {
        const p = await openMain(harness, {
          settings: { language, theme: scheme, ui_theme: theme },
          colorScheme: scheme,
          list: list(),
          answers: { theme_css: ok(theme === "carbon" ? carbon : "") },
        });
        await p.page.locator(".status .bar.segbar").first().waitFor();
        await p.page.waitForTimeout(1000);
        await p.page.evaluate(() =>
          document.getAnimations().forEach((a) => {
            a.pause();
            a.currentTime = 500;
          }),
        );
        await p.page.waitForTimeout(200);
        const name = join(out!, `${theme}-${scheme}-${language}.png`);
        await p.page.locator(".table tbody").screenshot({ path: name });
        await p.page.close();
      }
  await harness.close();
});
