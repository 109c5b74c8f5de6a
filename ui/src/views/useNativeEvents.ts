import { useEffect } from "react";
import { backend } from "../backend";
import { coalesce } from "../backend/coalesce";
import { mainWindowToasts } from "../components/frame/toasts";
import type { BrowserItem, DownloadSnapshot } from "../backend/types";
import { forgetThemeCss } from "../settings";
import { translate } from "../i18n";
import { themeLabel } from "./mainModel";
import { useLatest } from "./useLatest";

function ignore(): void {}

// Every completion changes the free space a little, and a burst's notice counts on: once a second
// is enough for either, and every change of the window costs a frame.
const DISK_GAP_MS = 1000;
const NOTICE_GAP_MS = 1000;

// What the main window does with the native side's events.
export interface NativeEventHandlers {
  loadList: () => Promise<unknown>;
  loadQueues: () => Promise<unknown>;
  loadDisk: () => Promise<unknown>;
  loadThemes: () => void;
  patchRows: (snapshots: readonly DownloadSnapshot[]) => void;
  pushToast: (text: string, error?: boolean) => void;
  pushCounted: (kind: string, n: number, text: (total: number) => string) => void;
  pushError: (error: unknown) => void;
  onTray: (what: string) => void;
  queueBrowserLinks: (items: BrowserItem[]) => void;
  // Downloads a browser's batch added: they open their Properties windows as they start.
  markAdded: (ids: readonly number[]) => void;
}

// The notices the engine's events make, in the order they came: finished downloads in a row make
// one notice that counts them.
type Notice = { completed: string[] } | { text: string; error: boolean };

// Subscribes once, for the page's life, to the engine's events, the tray, the browser hand-over and
// theme installs; the handlers are read at each event, so they may change between renders.
//
// Progress events patch the rows at once (one every 500 ms). Everything else an engine event asks
// for is coalesced (backend/coalesce.ts): the reads of the list and the queues (at most one each
// per 250 ms) and of the disk space (per second), and the rows of downloads that ended with the
// engine's notices, which are gathered and applied together, in order, at most once a second. The
// list changes that the engine sends after every end keep the rows current in between. A burst of
// finished downloads so makes one notice, "{n} downloads completed", that counts on while it is
// the newest.
export function useNativeEvents(handlers: NativeEventHandlers) {
  const latest = useLatest(handlers);
  useEffect(() => {
    const h = () => latest.current;
    const list = coalesce(() => h().loadList());
    const queues = coalesce(() => h().loadQueues());
    const disk = coalesce(() => h().loadDisk(), DISK_GAP_MS);

    // Snapshots of downloads that ended and the notices of events, applied together.
    let ended: DownloadSnapshot[] = [];
    let notices: Notice[] = [];
    const flush = coalesce(() => {
      const snapshots = ended;
      // Each notice of one flush pushes out the oldest shown beyond the stack's cap, so only the
      // newest few can be seen.
      const shown = notices.slice(-mainWindowToasts.max);
      ended = [];
      notices = [];
      if (snapshots.length) h().patchRows(snapshots);
      for (const notice of shown) {
        if ("text" in notice) {
          h().pushToast(notice.text, notice.error);
        } else {
          const names = notice.completed;
          h().pushCounted("completed", names.length, (n) =>
            n === 1 ? translate("dl_complete", { name: names[0] }) : translate("dl_complete_n", { n }),
          );
        }
      }
    }, NOTICE_GAP_MS);
    const notify = (notice: Notice) => {
      const last = notices[notices.length - 1];
      if ("completed" in notice && last && "completed" in last) last.completed.push(...notice.completed);
      else notices.push(notice);
      flush.request();
    };

    const takeBrowserAdds = () => backend.takeBrowserAdds().then((items) => h().queueBrowserLinks(items), h().pushError);
    const engine = backend.onEvent((event) => {
      switch (event.type) {
        case "progress":
          h().patchRows(event.data);
          break;
        case "list_changed":
          list.request();
          break;
        case "queues_changed":
          queues.request();
          break;
        case "completed":
          ended.push(event.data);
          notify({ completed: [event.data.file_name] });
          disk.request();
          list.request();
          break;
        case "failed":
          ended.push(event.data);
          notify({ text: `${event.data.file_name}: ${event.data.error ?? ""}`, error: true });
          list.request();
          break;
        case "queue_finished":
          queues.request();
          notify({ text: translate("queue_finished"), error: false });
          break;
      }
    });
    const tray = backend.onTray((what) => h().onTray(what));
    const browser = backend.onBrowser((event) => {
      if (event.kind === "add") {
        takeBrowserAdds();
      } else if (event.kind === "refused") {
        h().pushToast(event.error, true);
      } else {
        h().markAdded(event.ids);
        const text =
          event.failed > 0
            ? translate("browser_added_failed", { n: event.added, f: event.failed })
            : translate("browser_added", { n: event.added });
        h().pushToast(text, event.added === 0);
      }
    });
    const themeFiles = backend.onThemeFile((event) => {
      if (event.ok) {
        forgetThemeCss(event.id);
        h().loadThemes();
        h().pushToast(translate("theme_installed", { name: themeLabel(event) }));
      } else {
        h().pushToast(event.error, true);
      }
    });
    // Links that waited while no main window listened are taken once the subscription stands.
    browser.then(takeBrowserAdds, ignore);
    return () => {
      for (const c of [list, queues, disk, flush]) c.cancel();
      for (const subscription of [engine, tray, browser, themeFiles]) subscription.then((unlisten) => unlisten(), ignore);
    };
  }, [latest]);
}
