import type { BrowserItem, DownloadSnapshot, Settings, ThemeInfo } from "../backend/types";
import type { DialogRequest } from "../backend/dialogRequest";
import { inPageLanguage, splitJoined } from "../i18n";

// Small rules of the main window that do not need its state.

// A dialog request as the Add dialog takes it from a waiting browser link (its description stays
// behind: the dialog has no use for it).
export function addRequestFor(item: BrowserItem): DialogRequest {
  return {
    kind: "add",
    url: item.url,
    fileName: item.file_name,
    referrer: item.referrer,
    headers: item.headers,
    saveDir: item.save_dir,
    window: item.window,
  };
}

// Pasted text that is one link and nothing else (links pasted against each other are several).
export function pastedLink(text: string): string | undefined {
  const trimmed = text.trim();
  return /^https?:\/\/\S+$/i.test(trimmed) && splitJoined(trimmed).length === 1 ? trimmed : undefined;
}

export function sameRequest(a: DialogRequest | undefined, b: DialogRequest | undefined): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

// The downloads whose ids are selected, in list order. With each download's position in the list
// (`positions`), found from the selection alone, so a few selected downloads of a long history cost
// what they are; ids the positions do not place in `downloads` are not selected.
export function selectedDownloads(
  downloads: readonly DownloadSnapshot[],
  selection: ReadonlySet<number>,
  positions?: ReadonlyMap<number, number>,
): DownloadSnapshot[] {
  if (!positions) return downloads.filter((d) => selection.has(d.id));
  const at: number[] = [];
  for (const id of selection) {
    const i = positions.get(id);
    if (i !== undefined && downloads[i]?.id === id) at.push(i);
  }
  return at.sort((a, b) => a - b).map((i) => downloads[i]);
}

// Whether every one of `rows` is selected (and there is one); a selection smaller than the rows
// answers at once.
export function allSelected(rows: readonly DownloadSnapshot[], selection: ReadonlySet<number>): boolean {
  return rows.length > 0 && selection.size >= rows.length && rows.every((d) => selection.has(d.id));
}

// The selection without ids that no longer name a download; the same set when nothing went.
export function trimSelection(selection: Set<number>, downloads: readonly DownloadSnapshot[]): Set<number> {
  const ids = new Set(downloads.map((d) => d.id));
  const kept = [...selection].filter((id) => ids.has(id));
  return kept.length === selection.size ? selection : new Set(kept);
}

// A theme's name as this page's language shows it.
export function themeLabel(theme: Pick<ThemeInfo, "name" | "name_fa">): string {
  return inPageLanguage(theme.name_fa, theme.name);
}

// The limit in KiB/s that turning the limiter on puts in force: the remembered rate, else 1024.
export function limiterRate(settings: Pick<Settings, "speed_limiter_kib"> | undefined): number {
  return Math.max(1, settings?.speed_limiter_kib || 1024);
}
