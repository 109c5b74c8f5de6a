import { useEffect } from "react";
import { backend } from "../backend";
import type { BrowserItem, DownloadSnapshot } from "../backend/types";
import { forgetThemeCss } from "../settings";
import { translate } from "../i18n";
import { themeLabel } from "./mainModel";
import { useLatest } from "./useLatest";

function ignore(): void {}

// What the main window does with the native side's events.
export interface NativeEventHandlers {
  loadList: () => void;
  loadQueues: () => void;
  loadDisk: () => void;
  loadThemes: () => void;
  patchProgress: (snapshots: readonly DownloadSnapshot[]) => void;
  pushToast: (text: string, error?: boolean) => void;
  pushError: (error: unknown) => void;
  onTray: (what: string) => void;
  queueBrowserLinks: (items: BrowserItem[]) => void;
}

// Subscribes once, for the page's life, to the engine's events, the tray, the browser hand-over and
// theme installs; the handlers are read at each event, so they may change between renders.
export function useNativeEvents(handlers: NativeEventHandlers) {
  const latest = useLatest(handlers);
  useEffect(() => {
    const h = () => latest.current;
    const takeBrowserAdds = () => backend.takeBrowserAdds().then((items) => h().queueBrowserLinks(items), h().pushError);
    const engine = backend.onEvent((event) => {
      switch (event.type) {
        case "progress":
          h().patchProgress(event.data);
          break;
        case "list_changed":
          h().loadList();
          break;
        case "queues_changed":
          h().loadQueues();
          break;
        case "completed":
          h().pushToast(translate("dl_complete", { name: event.data.file_name }));
          h().loadDisk();
          h().loadList();
          break;
        case "failed":
          h().pushToast(`${event.data.file_name}: ${event.data.error ?? ""}`, true);
          h().loadList();
          break;
        case "queue_finished":
          h().loadQueues();
          h().pushToast(translate("queue_finished"));
          break;
      }
    });
    const tray = backend.onTray((what) => h().onTray(what));
    const browser = backend.onBrowser((event) => {
      if (event.kind === "add") {
        takeBrowserAdds();
      } else {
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
      for (const subscription of [engine, tray, browser, themeFiles]) subscription.then((unlisten) => unlisten(), ignore);
    };
  }, [latest]);
}
