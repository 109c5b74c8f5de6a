import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import type { Category } from "../../../src/backend/types";
import { saveDirFor } from "../../../src/dialogs/addRules";
import { defaultSettings } from "../../support/fixtures";

// The save-folder cases the engine's own rule (save_dir_for) runs too, so the folder the Add
// dialog shows is the folder the download gets.
interface SaveDirTable {
  categories: { name: string; sub_dir: string }[];
  cases: { case: string; download_dir: string; organize_by_category: boolean; category: string; expected: string }[];
}

const table = JSON.parse(
  readFileSync(new URL("../../../../tests/fixtures/save_dir_cases.json", import.meta.url), "utf8"),
) as SaveDirTable;

const categories: Category[] = table.categories.map((c) => ({
  name: c.name,
  icon: "folder",
  extensions: [],
  sites: [],
  sub_dir: c.sub_dir,
  builtin: false,
}));

describe("the save folder shared with the engine", () => {
  it("has cases", () => {
    expect(table.cases.length).toBeGreaterThan(0);
  });

  it.each(table.cases)("$case", (c) => {
    const settings = defaultSettings({ download_dir: c.download_dir, organize_by_category: c.organize_by_category, categories });
    expect(saveDirFor(settings, c.category)).toBe(c.expected);
  });
});
