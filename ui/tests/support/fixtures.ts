import type { Category, DownloadSnapshot, Queue, Settings } from "../../src/backend/types";

// Records as the native side writes them, with its defaults.

const builtinCategory = (name: string, icon: string): Category => ({
  name,
  icon,
  extensions: [],
  sites: [],
  sub_dir: name,
  builtin: true,
});

export function defaultSettings(patch: Partial<Settings> = {}): Settings {
  return {
    download_dir: "C:\\Users\\me\\Downloads\\Vyk",
    max_connections: 16,
    max_concurrent: 1,
    speed_limit_kib: 0,
    speed_limiter_kib: 1024,
    min_segment_kib: 512,
    max_retries: 30,
    read_timeout_secs: 30,
    user_agent: "VeltrixDownloadManager/0.8.1",
    theme: "dark",
    skin: "default",
    ui_theme: "carbon",
    widget_on_start: true,
    widget_graph: true,
    widget_autoclose: true,
    widget_on_top: false,
    phone_theme_migrated: true,
    browser_panel: true,
    categories: [
      builtinCategory("Musics", "music"),
      builtinCategory("Compressed", "compressed"),
      builtinCategory("Videos", "video"),
      builtinCategory("Programs", "program"),
      builtinCategory("Documents", "document"),
      builtinCategory("APKs", "apk"),
      builtinCategory("Images", "image"),
    ],
    resume_on_start: true,
    language: "en",
    font: "auto",
    show_disk_widget: false,
    close_to_tray: true,
    organize_by_category: true,
    notifications: true,
    animations: true,
    anim_speed: "normal",
    anim_style: "scale",
    browser_icon: true,
    browser_home: "https://duckduckgo.com",
    app_icon: 1,
    last_seen_version: "0.8.1",
    onboarded: false,
    shell_menu: true,
    ...patch,
  };
}

export function snapshot(patch: Partial<DownloadSnapshot> & { id: number }): DownloadSnapshot {
  return {
    url: `https://example.test/file-${patch.id}.zip`,
    final_url: null,
    file_name: `file-${patch.id}.zip`,
    save_dir: "C:\\Users\\me\\Downloads\\Vyk\\Compressed",
    category: "Compressed",
    queue_id: null,
    status: "paused",
    size: 1000,
    downloaded: 0,
    resumable: true,
    etag: null,
    last_modified: null,
    segments: [],
    max_connections: null,
    headers: [],
    referrer: null,
    created_at: "2025-03-07T10:00:00Z",
    finished_at: null,
    error: null,
    description: null,
    stream: null,
    speed: 0,
    eta: null,
    connections: 0,
    ...patch,
  };
}

export function queue(patch: Partial<Queue> & { id: number }): Queue {
  return {
    name: `Queue ${patch.id}`,
    max_concurrent: 2,
    items: [],
    running: false,
    schedule: {
      enabled: false,
      start_time: null,
      stop_time: null,
      days: [false, false, false, false, false, false, false],
      once_date: null,
      on_complete: "none",
      sync_every_min: null,
      retries: 10,
    },
    builtin: false,
    last_trigger: null,
    last_sync: null,
    ...patch,
  };
}
