import type { Backend } from "../backend";
import type { DiskSpace, DownloadSnapshot, Queue, Settings, ThemeInfo } from "../backend/types";
import { defaultThemeId } from "../settings/constants";

// The main window's first reads, asked for together as soon as the page's script runs, before
// React draws the empty window: the native side answers them while the page renders, and the
// window's own first loads take these answers instead of asking again. The theme sheet that the
// settings name is fetched as soon as they come, so the look is in place with the first settings.
//
// Watching the engine's events starts before the reads go out: an event between a read's answer
// and the window's own subscription would otherwise be lost, and the window reads again instead.

export interface Stale {
  list: boolean;
  queues: boolean;
  settings: boolean;
}

export interface FirstReads {
  // Each hands out its answer once; afterwards undefined (the window asks anew).
  list: () => Promise<DownloadSnapshot[]> | undefined;
  settings: () => Promise<Settings> | undefined;
  queues: () => Promise<Queue[]> | undefined;
  disk: () => Promise<DiskSpace | null> | undefined;
  themes: () => Promise<ThemeInfo[]> | undefined;
  // Which reads events have made stale since they were asked for; stops watching.
  takeStale: () => Stale;
}

type FirstBackend = Pick<Backend, "list" | "settings" | "queues" | "disk" | "themes" | "onEvent" | "onTray">;

function ignore(): void {}

function once<T>(read: Promise<T>): () => Promise<T> | undefined {
  // A read nobody takes must not count as an unhandled failure.
  read.catch(ignore);
  let taken = false;
  return () => {
    if (taken) return undefined;
    taken = true;
    return read;
  };
}

export function askFirst(b: FirstBackend, prefetchThemeCss: (id: string) => void): FirstReads {
  const stale: Stale = { list: false, queues: false, settings: false };
  const events = b.onEvent((event) => {
    if (event.type === "list_changed" || event.type === "completed" || event.type === "failed") stale.list = true;
    if (event.type === "queues_changed" || event.type === "queue_finished") stale.queues = true;
  });
  const tray = b.onTray((what) => {
    if (what === "settings") stale.settings = true;
  });
  const settings = b.settings();
  settings.then((s) => prefetchThemeCss(s.ui_theme || defaultThemeId), ignore);
  let watching = true;
  return {
    list: once(b.list()),
    settings: once(settings),
    queues: once(b.queues()),
    disk: once(b.disk()),
    themes: once(b.themes()),
    takeStale() {
      if (watching) {
        watching = false;
        for (const subscription of [events, tray]) subscription.then((unlisten) => unlisten(), ignore);
      }
      return { ...stale };
    },
  };
}
