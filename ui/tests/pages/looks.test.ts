import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it, vi } from "vitest";
import { snapshot } from "../support/fixtures";
import { contrastOf } from "../support/contrast";
import { harnessForFile, ok, type PageUnderTest } from "../support/pageHarness";
import { uiDir } from "../support/paths";
import { openDialog } from "./dialogs/dialogPage";
import { openMain, row } from "./main/mainPage";

// Each case opens a window in a real browser; on a busy machine they add up.
vi.setConfig({ testTimeout: 90_000 });

const harness = harnessForFile();

// The built-in looks: classic is the base sheet alone, carbon adds its own sheet.
const sheets: Record<string, string> = {
  classic: "",
  carbon: readFileSync(join(uiDir, "../engine/themes/builtin/carbon/carbon.css"), "utf8"),
};

async function inLook(p: PageUnderTest, look: string, mode: string): Promise<void> {
  await p.page.waitForFunction(
    ([sheet, theme]) =>
      document.documentElement.dataset.theme === theme && (document.getElementById("vyk-theme")?.textContent ?? "") === sheet,
    [sheets[look], mode],
  );
}

const looks = ["classic", "carbon"].flatMap((look) => ["light", "dark"].map((mode) => [look, mode] as const));

// Text readable by WCAG AA (4.5:1 for text of this size) against whatever lies under it.
describe("the extension badge on a row's icon", () => {
  const list = [
    snapshot({ id: 1, file_name: "finished.iso", status: "completed", size: 10, downloaded: 10, finished_at: "2025-03-01T00:00:00Z" }),
    snapshot({ id: 2, file_name: "running.zip", status: "downloading", size: 100, downloaded: 40, speed: 10, created_at: "2025-03-02T00:00:00Z" }),
    snapshot({ id: 3, file_name: "paused.pdf", status: "paused", size: 100, downloaded: 40, created_at: "2025-03-03T00:00:00Z" }),
  ];

  it.each(["light", "dark"])("in carbon's %s look reads clearly on finished, running and paused rows", async (mode) => {
    const p = await openMain(harness, { list, settings: { theme: mode, ui_theme: "carbon" }, answers: { theme_css: ok(sheets.carbon) } });
    await inLook(p, "carbon", mode);
    for (const name of ["finished.iso", "running.zip", "paused.pdf"]) {
      const badge = row(p, name).locator(".name-cell .ext");
      expect(await badge.isVisible(), name).toBe(true);
      expect((await contrastOf(badge)).text, name).toBeGreaterThanOrEqual(4.5);
    }
  });
});

// The Delete dialog's Delete button: its label readable (4.5:1) and the button's shape standing out
// from the dialog (3:1), so it does not look disabled.
describe("the Delete button", () => {
  it.each(looks)("in %s's %s look reads clearly and stands out", async (look, mode) => {
    const p = await openDialog(
      harness,
      { kind: "delete", ids: [1] },
      {
        settings: { theme: mode, ui_theme: look },
        downloads: [snapshot({ id: 1, status: "paused" })],
        answers: { theme_css: ok(sheets[look]) },
      },
    );
    await inLook(p, look, mode);
    const button = p.page.getByRole("button", { name: "Delete", exact: true });
    const contrast = await contrastOf(button);
    expect(contrast.text).toBeGreaterThanOrEqual(4.5);
    expect(contrast.shape).toBeGreaterThanOrEqual(3);
  });
});
