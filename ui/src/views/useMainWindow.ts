import { useCallback, useEffect, useRef, useState } from "react";
import { backend } from "../backend";
import type { BrowserItem, DiskSpace, DownloadSnapshot, Queue, Settings, ThemeInfo } from "../backend/types";
import { wideKinds, windowKinds, type DialogRequest } from "../dialogs/request";
import { translate } from "../i18n";
import { forgetThemeCss, useAppliedSettings, useThemeWindowFit } from "../settings";
import { pushBackHandler } from "../shell/backStack";
import { pageStorage } from "../shell/pageGuards";
import { mainWindowToasts } from "../shell/toasts";
import { useToasts } from "../shell/useToasts";
import { APP_VERSION } from "../version";
import { afterListChange, newAutoOpenState } from "./autoOpen";
import { addRequestFor, sameRequest, themeLabel, trimSelection } from "./mainModel";
import { allFilter, type ListFilter } from "./sidebar/listFilter";
import { defaultSort, type SortOrder } from "./table/sortDownloads";
import { useLatest } from "./useLatest";

function ignore(): void {}

const COMPACT_KEY = "vyk-compact";
const DISK_REFRESH_MS = 15_000;

// The open context menu, built from the current state at every render so its items follow the
// selection the opening gesture made.
export type OpenMenu =
  | { kind: "row"; id: number; x: number; y: number }
  | { kind: "disk"; x: number; y: number }
  | { kind: "more"; x: number; y: number };

function readCompact(): boolean {
  try {
    return pageStorage()?.getItem(COMPACT_KEY) === "1";
  } catch {
    return false;
  }
}

// The state of the main window and the operations every part of it shares: loading, the native
// side's events, dialogs, Properties windows, settings saves, notices and the auto-open of
// Properties windows.
export function useMainWindow() {
  const [downloads, setDownloadsState] = useState<DownloadSnapshot[]>([]);
  const [settings, setSettingsState] = useState<Settings>();
  const [queues, setQueues] = useState<Queue[]>([]);
  const [disk, setDisk] = useState<DiskSpace>();
  const [themes, setThemes] = useState<ThemeInfo[]>([]);
  const [filter, setFilterState] = useState<ListFilter>(allFilter);
  const [sort, setSort] = useState<SortOrder>(defaultSort);
  const [selection, setSelection] = useState<Set<number>>(() => new Set());
  const [search, setSearch] = useState("");
  const [address, setAddress] = useState("");
  const [dialog, setDialogState] = useState<DialogRequest>();
  const [menu, setMenu] = useState<OpenMenu>();
  const [pendingLinks, setPendingLinks] = useState<BrowserItem[]>([]);
  const [compact, setCompactState] = useState(readCompact);
  const [drawer, setDrawer] = useState(false);
  const { toasts, pushToast, pushError } = useToasts(mainWindowToasts);

  const downloadsRef = useRef(downloads);
  const settingsRef = useRef(settings);
  const dialogRef = useRef(dialog);
  const autoOpen = useRef(newAutoOpenState());
  // Counts the settings this window saved itself. A reload of the settings that was asked for
  // before a later save of ours would bring back the values that save replaced, so its reply is
  // dropped; that save announces the change in turn, and the reload it causes is current.
  const ownSaves = useRef(0);
  // Numbers the list reads: a reply older than one already applied is dropped.
  const listReads = useRef({ asked: 0, applied: 0 });
  const whatsNewShown = useRef(false);

  useAppliedSettings(settings);
  useThemeWindowFit(settings?.ui_theme, themes);

  const setSettings = useCallback((next: Settings) => {
    settingsRef.current = next;
    setSettingsState(next);
  }, []);

  const setDialog = useCallback((next: DialogRequest | undefined) => {
    dialogRef.current = next;
    setDialogState(next);
    if (next) setDrawer(false);
  }, []);

  const openProperties = useCallback(
    (id: number) => {
      const download = downloadsRef.current.find((d) => d.id === id);
      const title = download ? `${download.file_name} — ${translate("properties")}` : translate("properties");
      backend.openPropertiesWindow(id, title).catch((error: unknown) => {
        pushError(error);
        setDialog({ kind: "props", id });
      });
    },
    [pushError, setDialog],
  );
  const openPropertiesRef = useLatest(openProperties);

  // Every new list and every progress patch goes through here.
  const setDownloads = useCallback(
    (list: DownloadSnapshot[]) => {
      downloadsRef.current = list;
      setDownloadsState(list);
      setSelection((current) => trimSelection(current, list));
      const open = afterListChange(autoOpen.current, list, Date.now(), settingsRef.current !== undefined);
      open.forEach((id) => openPropertiesRef.current(id));
    },
    [openPropertiesRef],
  );

  const loadList = useCallback(() => {
    const read = ++listReads.current.asked;
    backend.list().then((list) => {
      if (read < listReads.current.applied) return;
      listReads.current.applied = read;
      setDownloads(list);
    }, pushError);
  }, [pushError, setDownloads]);

  const loadQueues = useCallback(() => backend.queues().then(setQueues, pushError), [pushError]);
  const loadThemes = useCallback(() => backend.themes().then(setThemes, ignore), []);
  // The periodic refresh fails silently; a null reply means the space is unknown.
  const loadDisk = useCallback(() => backend.disk().then((d) => setDisk(d ?? undefined), ignore), []);

  const loadSettings = useCallback(() => {
    const saves = ownSaves.current;
    backend.settings().then((loaded) => {
      if (saves === ownSaves.current) setSettings(loaded);
    }, pushError);
  }, [pushError, setSettings]);

  // The main window's own changes (View menu, quick controls, the disk widget): in force here at
  // once, saved whole, and announced once saved so that other windows (an open Options window
  // above all) do not keep, and later write back, the values this replaced.
  const saveSettingsPatch = useCallback(
    (patch: Partial<Settings>) => {
      const current = settingsRef.current;
      if (!current) return;
      const next = { ...current, ...patch };
      ownSaves.current += 1;
      setSettings(next);
      backend
        .saveSettings(next)
        .then(() => backend.announceSettings(), pushError)
        .finally(loadDisk);
    },
    [pushError, setSettings, loadDisk],
  );

  // Settings saved by the Options dialog shown inside this window: in force here, and announced
  // like the window's own changes.
  const adoptSavedSettings = useCallback(
    (saved: Settings) => {
      ownSaves.current += 1;
      setSettings(saved);
      backend.announceSettings();
      loadDisk();
      loadList();
    },
    [setSettings, loadDisk, loadList],
  );

  // Dialogs of the window kinds get windows of their own; anything else, or a window that cannot
  // be made, is shown inside this window.
  const openDialog = useCallback(
    (request: DialogRequest | ((shown: DialogRequest | undefined) => DialogRequest | undefined) | undefined) => {
      const next = typeof request === "function" ? request(dialogRef.current) : request;
      setDrawer(false);
      if (next && !sameRequest(next, dialogRef.current) && backend.separateWindows && windowKinds.has(next.kind)) {
        backend.openDialogWindow(next, translate("app_name"), wideKinds.has(next.kind)).catch((error: unknown) => {
          pushError(error);
          setDialog(next);
        });
        return;
      }
      setDialog(next);
    },
    [pushError, setDialog],
  );

  const openAdd = useCallback(
    (url: string) => {
      openDialog({ kind: "add", url });
      setAddress("");
    },
    [openDialog],
  );

  const setFilter = useCallback((next: ListFilter) => {
    setFilterState(next);
    setSelection(new Set());
    setDrawer(false);
  }, []);

  const setCompact = useCallback((on: boolean) => {
    setCompactState(on);
    try {
      pageStorage()?.setItem(COMPACT_KEY, on ? "1" : "0");
    } catch {
      // The flag then lasts only as long as the page.
    }
  }, []);

  useEffect(() => {
    document.documentElement.setAttribute("data-density", compact ? "compact" : "normal");
  }, [compact]);

  // The open drawer is an overlay: a Back action closes it.
  useEffect(() => (drawer ? pushBackHandler(() => setDrawer(false)) : undefined), [drawer]);

  // Loading and the native side's events.
  const tray = useRef<(what: string) => void>(ignore);
  useEffect(() => {
    loadList();
    loadQueues();
    loadDisk();
    loadSettings();
    loadThemes();
    const timer = setInterval(loadDisk, DISK_REFRESH_MS);
    const takeBrowserAdds = () =>
      backend.takeBrowserAdds().then((items) => {
        if (items.length) setPendingLinks((pending) => [...pending, ...items]);
      }, pushError);
    const subscriptions = [
      backend.onEvent((event) => {
        switch (event.type) {
          case "progress": {
            // Before the first list there is nothing to patch, and an empty list taken for the
            // first would make every download of that list look new to the auto-open.
            if (listReads.current.applied === 0) break;
            const fresh = new Map(event.data.map((d) => [d.id, d]));
            setDownloads(downloadsRef.current.map((d) => fresh.get(d.id) ?? d));
            break;
          }
          case "list_changed":
            loadList();
            break;
          case "queues_changed":
            loadQueues();
            break;
          case "completed":
            pushToast(translate("dl_complete", { name: event.data.file_name }));
            loadDisk();
            loadList();
            break;
          case "failed":
            pushToast(`${event.data.file_name}: ${event.data.error ?? ""}`, true);
            loadList();
            break;
          case "queue_finished":
            loadQueues();
            pushToast(translate("queue_finished"));
            break;
        }
      }),
      backend.onTray((what) => tray.current(what)),
      backend.onBrowser((event) => {
        if (event.kind === "add") {
          takeBrowserAdds();
        } else {
          const text =
            event.failed > 0
              ? translate("browser_added_failed", { n: event.added, f: event.failed })
              : translate("browser_added", { n: event.added });
          pushToast(text, event.added === 0);
        }
      }),
      backend.onThemeFile((event) => {
        if (event.ok) {
          forgetThemeCss(event.id);
          loadThemes();
          pushToast(translate("theme_installed", { name: themeLabel(event) }));
        } else {
          pushToast(event.error, true);
        }
      }),
    ];
    // Links that waited while no main window listened are taken once the subscription stands.
    subscriptions[2].then(takeBrowserAdds, ignore);
    return () => {
      clearInterval(timer);
      subscriptions.forEach((s) => s.then((unlisten) => unlisten(), ignore));
    };
  }, [loadList, loadQueues, loadDisk, loadSettings, loadThemes, setDownloads, pushToast, pushError]);

  // One waiting browser link at a time gets its Add dialog (on the desktop a window each, so the
  // list drains at once; inside this window, one after the other).
  useEffect(() => {
    if (!pendingLinks.length || !settings || dialog) return;
    const [first, ...rest] = pendingLinks;
    setPendingLinks(rest);
    openDialog(addRequestFor(first));
  }, [pendingLinks, settings, dialog, openDialog]);

  // The tray menu's labels follow the language.
  const language = settings?.language;
  useEffect(() => {
    if (language === undefined) return;
    backend
      .setTrayLabels({
        show: translate("tray_show"),
        add: translate("tray_add"),
        start_all: translate("start_all_unfinished"),
        pause_all: translate("stop_all"),
        limiter: translate("speed_limiter"),
        quit: translate("tray_exit"),
        tooltip: translate("app_name"),
      })
      .catch(ignore);
  }, [language]);

  // What's new, once per version (and once per page, should the save fail).
  useEffect(() => {
    if (!settings || dialog || whatsNewShown.current || settings.last_seen_version === APP_VERSION) return;
    whatsNewShown.current = true;
    openDialog({ kind: "changelog" });
    saveSettingsPatch({ last_seen_version: APP_VERSION });
  }, [settings, dialog, openDialog, saveSettingsPatch]);

  return {
    downloads,
    downloadsRef,
    settings,
    settingsRef,
    setSettings,
    queues,
    disk,
    themes,
    filter,
    setFilter,
    sort,
    setSort,
    selection,
    setSelection,
    search,
    setSearch,
    address,
    setAddress,
    dialog,
    dialogRef,
    setDialog,
    menu,
    setMenu,
    compact,
    setCompact,
    drawer,
    setDrawer,
    toasts,
    pushToast,
    pushError,
    tray,
    autoOpen,
    loadList,
    loadQueues,
    loadDisk,
    loadSettings,
    loadThemes,
    openDialog,
    openAdd,
    openProperties,
    saveSettingsPatch,
    adoptSavedSettings,
  };
}

export type MainWindowModel = ReturnType<typeof useMainWindow>;
