import type { DownloadSnapshot, Queue, Segment, Settings } from "../../../src/backend/types";
import { defaultSettings, queue, snapshot } from "../../support/fixtures";
import { held, ok, type Harness, type OpenOptions, type PageUnderTest } from "../../support/pageHarness";
import type { Answer, AnswerRule } from "../../support/mockBridge";

// What the main-window tests share: a realistic list, the answers a main window needs to load, and
// a few readers of the page.

const MiB = 1024 * 1024;

// Today, at a fixed local hour, as the native side writes timestamps.
function todayAt(hour: number): string {
  const d = new Date();
  d.setHours(hour, 15, 0, 0);
  return d.toISOString().replace(/\.\d{3}Z$/, "Z");
}

function segments(size: number, parts: number, done: number[], active: boolean[]): Segment[] {
  const step = Math.floor(size / parts);
  return Array.from({ length: parts }, (_, i) => {
    const start = i * step;
    const end = i === parts - 1 ? size : start + step;
    const pos = start + Math.floor((end - start) * done[i]);
    return { start, end, pos, durable: pos, active: active[i] };
  });
}

// A list as a user might have it: running, waiting, paused, failed and finished downloads of
// several categories, one of unknown size, one in a queue.
export function realisticList(): DownloadSnapshot[] {
  const isoSize = 4_812 * MiB;
  return [
    snapshot({
      id: 1,
      file_name: "ubuntu-24.04.1-desktop-amd64.iso",
      url: "https://releases.example.com/24.04/ubuntu-24.04.1-desktop-amd64.iso",
      category: "Programs",
      status: "downloading",
      size: isoSize,
      downloaded: Math.floor(isoSize * 0.62),
      segments: segments(isoSize, 4, [0.9, 0.55, 0.7, 0.33], [true, true, true, true]),
      speed: 6.4 * MiB,
      eta: 293,
      connections: 4,
      created_at: todayAt(9),
    }),
    snapshot({
      id: 2,
      file_name: "Concert recording (live).mp4",
      url: "https://www.media.example.org/v/concert.mp4",
      category: "Videos",
      status: "retrying",
      size: 880 * MiB,
      downloaded: 301 * MiB,
      speed: 0,
      eta: null,
      connections: 0,
      created_at: todayAt(8),
    }),
    snapshot({
      id: 3,
      file_name: "podcast-episode-112.mp3",
      url: "https://cdn.example.net/pod/112.mp3",
      category: "Musics",
      status: "connecting",
      size: null,
      downloaded: 0,
      created_at: todayAt(10),
    }),
    snapshot({
      id: 4,
      file_name: "project-archive.tar.gz",
      url: "https://files.example.com/archive.tar.gz",
      category: "Compressed",
      status: "paused",
      size: 2.4 * 1024 * MiB,
      downloaded: 1.1 * 1024 * MiB,
      created_at: "2025-03-04T12:00:00Z",
    }),
    snapshot({
      id: 5,
      file_name: "annual-report-2024.pdf",
      url: "https://example.com/docs/annual-report-2024.pdf",
      category: "Documents",
      status: "failed",
      error: "server returned HTTP 403 Forbidden",
      size: 12 * MiB,
      downloaded: 3 * MiB,
      created_at: "2025-03-03T09:30:00Z",
    }),
    snapshot({
      id: 6,
      file_name: "holiday-photos.zip",
      category: "Compressed",
      status: "queued",
      queue_id: 1,
      size: 640 * MiB,
      downloaded: 0,
      created_at: "2025-03-02T18:00:00Z",
    }),
    snapshot({
      id: 7,
      file_name: "app-release-3.2.apk",
      category: "APKs",
      status: "queued",
      queue_id: null,
      size: 48 * MiB,
      downloaded: 0,
      created_at: "2025-03-02T17:00:00Z",
    }),
    snapshot({
      id: 8,
      file_name: "wallpaper-4k.png",
      category: "Images",
      status: "completed",
      size: 9.7 * MiB,
      downloaded: 9.7 * MiB,
      created_at: todayAt(7),
      finished_at: todayAt(7),
    }),
    snapshot({
      id: 9,
      file_name: "setup-tools-x64.exe",
      category: "Programs",
      status: "completed",
      size: 184 * MiB,
      downloaded: 184 * MiB,
      created_at: "2025-02-27T10:00:00Z",
      finished_at: "2025-02-27T10:04:00Z",
    }),
    snapshot({
      id: 10,
      file_name: "notes",
      url: "https://example.com/notes",
      category: "General",
      status: "completed",
      size: 20_480,
      downloaded: 20_480,
      created_at: "2025-02-20T10:00:00Z",
      finished_at: "2025-02-20T10:00:02Z",
    }),
  ].map((d) => ({ ...d, size: d.size === null ? null : Math.round(d.size), downloaded: Math.round(d.downloaded) }));
}

export function realisticQueues(): Queue[] {
  return [
    queue({ id: 1, name: "Main queue", builtin: true, items: [6], running: false }),
    queue({ id: 2, name: "Night queue", builtin: true, items: [], running: false }),
  ];
}

export interface MainOptions extends Omit<OpenOptions, "answers"> {
  settings?: Partial<Settings>;
  list?: DownloadSnapshot[];
  queues?: Queue[];
  answers?: Record<string, Answer | AnswerRule[]>;
}

// A main window that has everything it loads; `answers` adds to or replaces the defaults.
export function mainWindow(options: MainOptions = {}): OpenOptions {
  const { settings, list, queues, answers, ...rest } = options;
  return {
    label: "main",
    windows: { main: { width: 1163, height: 641, scaleFactor: 1, visible: true } },
    ...rest,
    answers: {
      get_settings: ok(defaultSettings(settings)),
      list_downloads: ok(list ?? []),
      get_queues: ok(queues ?? []),
      disk_space: ok({ free: 120 * 1024 * MiB, total: 476 * 1024 * MiB, path: "C:\\Users\\me\\Downloads\\Vyk" }),
      theme_list: ok([]),
      theme_css: ok(""),
      take_browser_adds: ok([]),
      set_tray_labels: ok(null),
      save_settings: ok(null),
      start_downloads: ok(null),
      pause_downloads: ok(null),
      pause_all: ok(null),
      set_queue: ok(null),
      open_file: ok(null),
      open_folder: ok(null),
      redownload: ok(null),
      drag_out: ok(null),
      ...answers,
    },
  };
}

// Stops the page's clock: timers made from now on wait for clock.runFor. The installed clock runs
// on until it is paused, so the pause aims a second ahead; a page too slow to take the pause
// within that second has its clock read again and is asked anew.
export async function stopClock(p: PageUnderTest): Promise<void> {
  await p.page.clock.install();
  const deadline = Date.now() + 30_000;
  for (;;) {
    try {
      await p.page.clock.pauseAt((await p.page.evaluate(() => Date.now())) + 1000);
      return;
    } catch (error) {
      if (!String(error).includes("Cannot fast-forward to the past") || Date.now() > deadline) throw error;
    }
  }
}

// Opens a main window and waits until its list is shown.
export async function openMain(harness: Harness, options: MainOptions = {}): Promise<PageUnderTest> {
  const p = await harness.open(mainWindow(options));
  await p.page.locator(".main-window").waitFor();
  await p.page.waitForFunction(() => document.documentElement.hasAttribute("data-theme"));
  return p;
}

// The file names of the table's rows, top to bottom.
export function rowNames(p: PageUnderTest): Promise<string[]> {
  return p.page.locator(".table tbody tr .name-cell .n").allTextContents();
}

export function row(p: PageUnderTest, name: string) {
  return p.page.locator(".table tbody tr", { has: p.page.locator(".name-cell .n", { hasText: name }) });
}

// The ids of the selected rows, in table order.
export function selectedNames(p: PageUnderTest): Promise<string[]> {
  return p.page.locator(".table tbody tr.selected .name-cell .n").allTextContents();
}

// The mock keeps no saved settings, so the reload that follows the window's own announcement would
// bring the first settings back. Once loaded, further reads stay unanswered.
export async function holdSettingsReloads(p: PageUnderTest): Promise<void> {
  await p.setAnswer("get_settings", held());
}
