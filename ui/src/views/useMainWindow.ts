import { useCallback, useEffect, useRef, useState } from "react";
import { backend } from "../backend";
import { pageStorage } from "../backend/pageStorage";
import type { DownloadSnapshot, Queue, Settings } from "../backend/types";
import { mainWindowToasts } from "../components/frame/toasts";
import { useToasts } from "../components/frame/useToasts";
import { onPageSeenChange, pageSeen } from "../components/usePageVisible";
import { translate } from "../i18n";
import { APP_VERSION } from "../version";
import { afterListChange, markForOpen, newAutoOpenState } from "./autoOpen";
import type { FirstReads } from "./firstReads";
import type { ListFilter } from "./sidebar/listFilter";
import { useDialogs } from "./useDialogs";
import { useDownloadList } from "./useDownloadList";
import { useNativeEvents } from "./useNativeEvents";
import { useSettingsSync } from "./useSettingsSync";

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

// The state of the main window and the operations every part of it shares, put together from the
// download list, the settings, the dialogs and the native side's events; what is left here is
// small state of the window itself (queues, the address box, the open menu, the compact view) and
// the auto-open of Properties windows, which joins the list to the dialogs. `first` holds the reads
// asked for as the page started (firstReads.ts).
export function useMainWindow(first?: FirstReads) {
  const { toasts, pushToast, pushCounted, pushError } = useToasts(mainWindowToasts);
  // The queues the page's first reads brought, when they had come before the first render.
  const [givenQueues] = useState(() => first?.answered.queues());
  const [queues, setQueues] = useState<Queue[]>(givenQueues ?? []);
  const [address, setAddress] = useState("");
  const [menu, setMenu] = useState<OpenMenu>();
  const [compact, setCompactState] = useState(readCompact);
  const autoOpen = useRef(newAutoOpenState());
  const whatsNewShown = useRef(false);
  // The tray's handler lives with the actions, which MainWindow builds at each render.
  const tray = useRef<(what: string) => void>(ignore);

  const synced = useSettingsSync(pushError, first);
  const openPropertiesRef = useRef<(id: number, byItself?: boolean) => void>(ignore);
  const onListChange = (list: DownloadSnapshot[], patched?: readonly DownloadSnapshot[]) => {
    const ready = synced.settingsRef.current !== undefined;
    const open = afterListChange(autoOpen.current, list, Date.now(), ready, patched);
    open.forEach((id) => openPropertiesRef.current(id, true));
  };
  const list = useDownloadList(pushError, onListChange, first);
  const dialogs = useDialogs(pushError, list.downloadsRef, synced.settingsRef);
  openPropertiesRef.current = dialogs.openProperties;
  const { openDialog, setDrawer } = dialogs;
  const { loadDisk, loadSettings, loadThemes, saveSettingsPatch, settings, adoptSettings } = synced;
  const { loadList, setFilter: setListFilter } = list;

  const loadQueues = useCallback(
    () => (first?.queues() ?? backend.queues()).then(setQueues, pushError),
    [pushError, first],
  );

  const adoptSavedSettings = useCallback(
    (saved: Settings) => {
      adoptSettings(saved);
      loadList();
    },
    [adoptSettings, loadList],
  );

  const openAdd = useCallback(
    (url: string) => {
      openDialog({ kind: "add", url });
      setAddress("");
    },
    [openDialog],
  );

  const setFilter = useCallback(
    (next: ListFilter) => {
      setListFilter(next);
      setDrawer(false);
    },
    [setListFilter, setDrawer],
  );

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

  // Loading (the first loads take the early reads' answers, unless the first render had them already,
  // and read again what events have made stale since: the window's own subscription stands from
  // this commit on), then the disk space every so often. What the tray asked meanwhile (its Add
  // clicked while the page started) is carried out now.
  const given = useRef({ list: list.listGiven, queues: givenQueues !== undefined, settings: synced.settingsGiven });
  useEffect(() => {
    const stale = first?.takeStale();
    if (!given.current.list) loadList();
    if (!given.current.queues) loadQueues();
    loadDisk();
    if (!given.current.settings) loadSettings();
    loadThemes();
    if (stale?.list) loadList();
    if (stale?.queues) loadQueues();
    if (stale?.settings) loadSettings();
    for (const what of stale?.tray ?? []) tray.current(what);
    // A window nobody sees (in the tray, minimized, covered) shows no disk space: it reads the
    // space again once it is seen, instead of redrawing its footer every so often for nobody.
    let missed = false;
    const timer = setInterval(() => {
      if (pageSeen()) loadDisk();
      else missed = true;
    }, DISK_REFRESH_MS);
    const endSeen = onPageSeenChange(() => {
      if (!missed || !pageSeen()) return;
      missed = false;
      loadDisk();
    });
    return () => {
      clearInterval(timer);
      endSeen();
    };
  }, [first, loadList, loadQueues, loadDisk, loadSettings, loadThemes]);

  useNativeEvents({
    loadList,
    loadQueues,
    loadDisk,
    loadThemes,
    patchRows: list.patchRows,
    pushToast,
    pushCounted,
    pushError,
    onTray: (what) => tray.current(what),
    queueBrowserLinks: dialogs.queueBrowserLinks,
    // Marked by the batch itself, not only by its downloads' coming into the list: a batch handed
    // over as the program starts is in the window's first list already, which marks nothing.
    markAdded: (ids) => markForOpen(autoOpen.current, ids, Date.now()),
  });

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
  const dialog = dialogs.dialog;
  useEffect(() => {
    if (!settings || dialog || whatsNewShown.current || settings.last_seen_version === APP_VERSION) return;
    whatsNewShown.current = true;
    openDialog({ kind: "changelog" });
    saveSettingsPatch({ last_seen_version: APP_VERSION });
  }, [settings, dialog, openDialog, saveSettingsPatch]);

  return {
    ...list,
    setFilter,
    ...synced,
    ...dialogs,
    queues,
    loadQueues,
    address,
    setAddress,
    menu,
    setMenu,
    compact,
    setCompact,
    toasts,
    pushToast,
    pushError,
    tray,
    autoOpen,
    openAdd,
    adoptSavedSettings,
  };
}

export type MainWindowModel = ReturnType<typeof useMainWindow>;
