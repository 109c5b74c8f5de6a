// The records that cross the boundary to the native side, as the native side writes and reads
// them. Records keep their snake_case keys; only the argument objects of commands are camelCase.

export type ThemeMode = "dark" | "light" | "system";

export interface Category {
  name: string;
  icon: string;
  extensions: string[];
  sites: string[];
  sub_dir: string;
  builtin: boolean;
}

// The whole settings object. The native side stores string values unchanged, so a page must cope
// with values it does not offer (an unknown skin, speed or font).
export interface Settings {
  download_dir: string;
  max_connections: number;
  max_concurrent: number;
  speed_limit_kib: number;
  speed_limiter_kib: number;
  min_segment_kib: number;
  max_retries: number;
  read_timeout_secs: number;
  user_agent: string;
  theme: ThemeMode | string;
  skin: string;
  ui_theme: string;
  widget_on_start: boolean;
  widget_graph: boolean;
  widget_autoclose: boolean;
  widget_on_top: boolean;
  phone_theme_migrated: boolean;
  browser_panel: boolean;
  categories: Category[];
  resume_on_start: boolean;
  language: string;
  font: string;
  show_disk_widget: boolean;
  close_to_tray: boolean;
  organize_by_category: boolean;
  notifications: boolean;
  animations: boolean;
  anim_speed: string;
  anim_style: string;
  browser_icon: boolean;
  browser_home: string;
  app_icon: number;
  last_seen_version: string;
  onboarded: boolean;
  shell_menu: boolean;
}

export type DownloadStatus =
  | "queued"
  | "paused"
  | "connecting"
  | "downloading"
  | "retrying"
  | "completed"
  | "failed";

export interface Segment {
  start: number;
  end: number;
  pos: number;
  durable: number;
  active: boolean;
}

export interface StreamState {
  media_url: string | null;
  bandwidth: number | null;
  segments: number;
  done: number;
  duration: number | null;
}

export interface DownloadSnapshot {
  id: number;
  url: string;
  final_url: string | null;
  file_name: string;
  save_dir: string;
  category: string;
  queue_id: number | null;
  status: DownloadStatus;
  size: number | null;
  downloaded: number;
  resumable: boolean;
  etag: string | null;
  last_modified: string | null;
  segments: Segment[];
  max_connections: number | null;
  headers: [string, string][];
  referrer: string | null;
  created_at: string;
  finished_at: string | null;
  error: string | null;
  description: string | null;
  stream: StreamState | null;
  speed: number;
  eta: number | null;
  connections: number;
  // While the running download waits to try again: the failure it waits out and the seconds until
  // the next try (both null otherwise; absent from records of older versions).
  retry_error?: string | null;
  retry_in?: number | null;
}

// What changed in the list since an earlier answer (`list_changes`, docs/bridge.md): the records
// that are new or differ, in the list's order, and the ids that left it. With `whole`, `changed`
// is the entire list. The page asks from `revision` next time.
export interface ListChanges {
  revision: number;
  whole: boolean;
  changed: DownloadSnapshot[];
  removed: number[];
}

export type PostAction = "none" | "exit" | "shutdown" | "sleep" | "hibernate";

export interface Schedule {
  enabled: boolean;
  start_time: string | null;
  stop_time: string | null;
  days: boolean[];
  once_date: string | null;
  on_complete: PostAction;
  sync_every_min: number | null;
  retries: number;
}

export interface Queue {
  id: number;
  name: string;
  max_concurrent: number;
  items: number[];
  running: boolean;
  schedule: Schedule;
  builtin: boolean;
  last_trigger: string | null;
  last_sync: string | null;
}

export interface AddOptions {
  url: string;
  start?: boolean;
  headers?: [string, string][];
  variant?: string | null;
  file_name?: string | null;
  max_connections?: number | null;
  description?: string | null;
  save_dir?: string | null;
  category?: string | null;
  queue_id?: number | null;
  referrer?: string | null;
}

export interface StreamVariant {
  url: string;
  bandwidth: number | null;
  resolution: string | null;
  codecs: string | null;
  video_only: boolean;
  audio_only: boolean;
  size: number | null;
}

export interface ProbeResult {
  url: string;
  final_url: string;
  file_name: string;
  size: number | null;
  resumable: boolean;
  content_type: string | null;
  category: string;
  stream: boolean;
  variants: StreamVariant[];
  duration: number | null;
}

export interface UpdateInfo {
  current: string;
  latest: string;
  available: boolean;
  url: string;
  notes: string | null;
}

export interface DiskSpace {
  free: number;
  total: number;
  path: string;
}

export interface SpeedTestResult {
  down_mbps: number;
  up_mbps: number;
}

export interface SpeedTestProgress {
  phase: "down" | "up";
  mbps: number;
}

// A theme's wish for the main window, in logical pixels.
export interface WindowSize {
  width: number;
  height: number;
  min_width: number;
  min_height: number;
}

export interface ThemeInfo {
  id: string;
  name: string;
  name_fa: string;
  version: string;
  author: string;
  description: string;
  description_fa: string;
  swatch: string[];
  window?: WindowSize;
  builtin: boolean;
}

// One link (or, with an empty url, one folder) waiting for its Add dialog.
export interface BrowserItem {
  url: string;
  file_name: string | null;
  headers: [string, string][];
  referrer: string | null;
  save_dir?: string;
  description?: string;
  // The label of the window its Add dialog opens in: the native side names it, so it knows which
  // of its items hold dialogs open.
  window?: string;
}

// The payload of "vyk://event".
export type EngineEvent =
  // The running downloads this window shows (docs/bridge.md): all of them in the main window, its
  // own in a Properties window, those whose status, name or size changed in a dialog window. A
  // download missing from one has not stopped; that comes with list_changed, completed or failed.
  | { type: "progress"; data: DownloadSnapshot[] }
  | { type: "list_changed" }
  | { type: "queues_changed" }
  | { type: "completed"; data: DownloadSnapshot }
  | { type: "failed"; data: DownloadSnapshot }
  | { type: "queue_finished"; data: { queue_id: number; action: PostAction } }
  | { type: "save_failed"; data: { error: string } }
  | { type: "save_recovered" };

// What onThemeFile hands its callback.
export type ThemeFileEvent =
  | { ok: true; id: string; name: string; name_fa: string }
  | { ok: false; error: string };

// What onBrowser hands its callback.
// A batch's `ids` are those of the downloads it added (none from a program older than the page).
export type BrowserEvent =
  | { kind: "add" }
  | { kind: "batch"; added: number; failed: number; ids: number[] }
  // A folder of the file manager's "Download with Vyk here" that the program cannot take, and why.
  | { kind: "refused"; error: string };

const ACTIVE_STATUSES: readonly DownloadStatus[] = ["connecting", "downloading", "retrying"];

// Every page treats these three alike (counts, filters, bars, buttons).
export function isActive(status: DownloadStatus): boolean {
  return ACTIVE_STATUSES.includes(status);
}
