import type { Backend } from "../backend";
import type { DiskSpace, DownloadSnapshot, Queue, Settings, ThemeInfo } from "../backend/types";
import { defaultThemeId } from "../settings/constants";

// The main window's first reads, asked for together as soon as the page's script runs: the page
// renders once the list, the settings and the queues have come, so its first render is the window
// with its list (rendering and laying out an empty window first cost as much again, unseen), and
// the window's own first loads take these answers instead of asking again. The theme sheet that the
// settings name is fetched as soon as they come, so the look is in place with the first settings.
//
// Watching the engine's events starts before the reads go out: an event between a read's answer
// and the window's own subscription would otherwise be lost, and the window reads again instead.

export interface Stale {
  list: boolean;
  queues: boolean;
  settings: boolean;
  // What the tray asked of the window meanwhile ("add", "start_all"), in order: the shell hands a
  // starting page what came before it listened to the first listener, which is this one.
  tray: string[];
}

export interface FirstReads {
  // Each hands out its answer once; afterwards undefined (the window asks anew).
  list: () => Promise<DownloadSnapshot[]> | undefined;
  settings: () => Promise<Settings> | undefined;
  queues: () => Promise<Queue[]> | undefined;
  disk: () => Promise<DiskSpace | null> | undefined;
  themes: () => Promise<ThemeInfo[]> | undefined;
  // The list, the settings and the queues as answered, for the window's first render, when they
  // have come and nobody has taken their read: handed out once, in place of the read.
  answered: {
    list: () => DownloadSnapshot[] | undefined;
    settings: () => Settings | undefined;
    queues: () => Queue[] | undefined;
  };
  // The settings as answered, when they have come, without taking them: the page puts their look
  // in place before the first render.
  look: () => Settings | undefined;
  // Settles once the list, the settings and the queues have each been answered or have failed, and
  // the theme sheet the settings name has been fetched: the first render then has the whole look.
  arrived: Promise<void>;
  // Which reads events have made stale since they were asked for; stops watching.
  takeStale: () => Stale;
}

type FirstBackend = Pick<Backend, "list" | "settings" | "queues" | "disk" | "themes" | "onEvent" | "onTray">;

function ignore(): void {}

interface Once<T> {
  take: () => Promise<T> | undefined;
  takeAnswer: () => T | undefined;
  peek: () => T | undefined;
  settled: Promise<unknown>;
}

function once<T>(read: Promise<T>): Once<T> {
  // A read nobody takes must not count as an unhandled failure.
  read.catch(ignore);
  let taken = false;
  let answer: { value: T } | undefined;
  const settled = read.then((value) => {
    answer = { value };
  }, ignore);
  return {
    take() {
      if (taken) return undefined;
      taken = true;
      return read;
    },
    takeAnswer() {
      if (taken || !answer) return undefined;
      taken = true;
      return answer.value;
    },
    peek: () => answer?.value,
    settled,
  };
}

export function askFirst(b: FirstBackend, prefetchThemeCss: (id: string) => Promise<void> | void): FirstReads {
  const stale: Stale = { list: false, queues: false, settings: false, tray: [] };
  const events = b.onEvent((event) => {
    if (event.type === "list_changed" || event.type === "completed" || event.type === "failed") stale.list = true;
    if (event.type === "queues_changed" || event.type === "queue_finished") stale.queues = true;
  });
  const tray = b.onTray((what) => {
    if (what === "settings") stale.settings = true;
    else stale.tray.push(what);
  });
  const settings = b.settings();
  const sheet = settings.then((s) => prefetchThemeCss(s.ui_theme || defaultThemeId), ignore);
  let watching = true;
  const list = once(b.list());
  const settingsRead = once(settings);
  const queues = once(b.queues());
  return {
    list: list.take,
    settings: settingsRead.take,
    queues: queues.take,
    disk: once(b.disk()).take,
    // Answering it keeps the native side's main loop busy for a while: it goes out once the theme
    // sheet, which the first render waits for, has come.
    themes: once(sheet.then(() => b.themes())).take,
    answered: { list: list.takeAnswer, settings: settingsRead.takeAnswer, queues: queues.takeAnswer },
    look: settingsRead.peek,
    arrived: Promise.all([list.settled, settingsRead.settled, queues.settled, sheet]).then(ignore),
    takeStale() {
      if (watching) {
        watching = false;
        for (const subscription of [events, tray]) subscription.then((unlisten) => unlisten(), ignore);
      }
      // The tray's requests are carried out once, however often this is asked.
      const asked = stale.tray;
      stale.tray = [];
      return { ...stale, tray: asked };
    },
  };
}
