import { useCallback, useEffect, useRef, useState } from "react";
import { backend, DOWNLOAD_NOT_FOUND } from "../backend";
import { coalesce } from "../backend/coalesce";
import type { DownloadSnapshot, Settings } from "../backend/types";
import { currentLanguage, percentDone, translate } from "../i18n";
import { PropertiesView } from "../properties/PropertiesView";
import { propertiesTitle } from "../properties/propertiesTitle";
import { useAppliedSettings } from "../settings";
import { ToastStack } from "../components/frame/ToastStack";
import { dialogWindowToasts, errorText } from "../components/frame/toasts";
import { trayProgressIcon } from "./trayProgressIcon";
import { useToasts } from "../components/frame/useToasts";
import { pageSeen, usePageVisible } from "../components/usePageVisible";
import { pageDrawn, usePageDrawn } from "./pageDrawn";

function ignore(): void {}

const PROPERTIES_READ_GAP_MS = 1000;

// What a hidden window still shows of its download: the title (in a taskbar) and the tray ring.
function sameOutline(a: DownloadSnapshot, b: DownloadSnapshot): boolean {
  return a.status === b.status && a.file_name === b.file_name && percentDone(a) === percentDone(b);
}

// What the window reads first, asked for before the page renders (see main.tsx).
export interface PropertiesFirstReads {
  settings: Promise<Settings>;
  // The record the opening window handed over, if any; without one the list is read at once.
  handed?: DownloadSnapshot;
  // The settings the opening window handed over, if any: the window draws in them until its own
  // read of the settings says otherwise.
  handedSettings?: Settings;
}

// The same settings, as the native side sends them (a read gives a new object every time).
function sameSettings(a: Settings | undefined, b: Settings): boolean {
  return a !== undefined && JSON.stringify(a) === JSON.stringify(b);
}

// The root of the window "props-<id>": it follows one download live, titles the window with its
// progress and, when minimized, sends the window to a tray icon of its own. It shows the record
// handed over by the window that opened it at once and reads its download's record, to learn
// whether the download is still there and how it is now, once it has drawn that first look.
export function PropertiesWindow({ id, first }: { id: number; first?: PropertiesFirstReads }) {
  const [settings, setSettings] = useState<Settings | undefined>(first?.handedSettings);
  const [download, setDownload] = useState<DownloadSnapshot | undefined>(first?.handed);
  const [error, setError] = useState<string>();
  // Failures of the view's own actions (pause, resume, drag, open) while the download is shown.
  const { toasts, pushError } = useToasts(dialogWindowToasts);

  useAppliedSettings(settings);
  // While nobody sees the window (minimized, in the tray, covered), a progress event only
  // keeps its snapshot; the title and the tray ring follow when the percent or the status
  // changes, and the view draws the latest snapshot once the window can be seen again.
  const visible = usePageVisible();
  const latest = useRef<DownloadSnapshot | undefined>(first?.handed);
  const viewed = useRef(download);
  if (visible || !viewed.current) viewed.current = download;
  // The window shows once it shows its download, or why it cannot.
  usePageDrawn((settings !== undefined && download !== undefined) || error !== undefined, settings !== undefined);

  const closeWindow = useCallback(() => {
    backend.window.close().catch(ignore);
  }, []);

  const loadSettings = useCallback((read: Promise<Settings> = backend.settings()) => {
    read.then(
      (read) => setSettings((shown) => (sameSettings(shown, read) ? shown : read)),
      (e: unknown) => setError(errorText(e)),
    );
  }, []);

  // The window closes itself once its download has left the list. Only its own record is read:
  // all windows' pages share one process, and a page that parsed the whole list here would hold
  // up the main window's frames while a burst of links changes the list many times a second.
  const loadDownload = useCallback(() => {
    return backend.download(id).then(
      (found) => {
        latest.current = found;
        setDownload(found);
      },
      (e: unknown) => {
        if (e !== DOWNLOAD_NOT_FOUND) {
          setError(errorText(e));
          return;
        }
        latest.current = undefined;
        closeWindow();
      },
    );
  }, [id, closeWindow]);

  const firstReads = useRef(first);
  useEffect(() => {
    const handed = firstReads.current?.handed;
    loadSettings(firstReads.current?.settings);
    // Reads that events ask for are coalesced (a burst of links makes thousands of events), at
    // most one a second. The download's progress and its end come with the events themselves.
    const reload = coalesce(loadDownload, PROPERTIES_READ_GAP_MS);
    if (handed) void pageDrawn.then(() => reload.request());
    else reload.request();
    const subscriptions = [
      backend.onEvent((event) => {
        if (event.type === "progress") {
          const fresh = event.data.find((d) => d.id === id);
          if (!fresh) return;
          latest.current = fresh;
          setDownload((shown) => (!pageSeen() && shown && sameOutline(shown, fresh) ? shown : fresh));
        } else if (event.type === "list_changed" || event.type === "completed" || event.type === "failed") {
          if (event.type !== "list_changed" && event.data.id === id) {
            latest.current = event.data;
            setDownload(event.data);
          }
          reload.request();
        }
      }),
      backend.onTray((what) => {
        if (what === "settings") loadSettings();
      }),
    ];
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape" && !event.defaultPrevented) closeWindow();
    };
    window.addEventListener("keydown", onKey);
    return () => {
      reload.cancel();
      window.removeEventListener("keydown", onKey);
      subscriptions.forEach((s) => s.then((unlisten) => unlisten(), ignore));
    };
  }, [id, loadSettings, loadDownload, closeWindow]);

  useEffect(() => {
    if (visible && latest.current) setDownload(latest.current);
  }, [visible]);

  // The title changes with the percent (and the language's digits), not at every event.
  const title = download ? propertiesTitle(download) : undefined;
  useEffect(() => {
    if (title === undefined) return;
    document.title = title;
    backend.window.setTitle(title).catch(ignore);
  }, [title]);

  const trayPercent = download ? (download.status === "completed" ? 100 : percentDone(download)) : 0;
  const tip = download ? translate("pw_tray_tip", { pct: trayPercent, name: download.file_name }) : "";
  const tray = useRef({ percent: trayPercent, tip });
  tray.current = { percent: trayPercent, tip };

  // Whether the window has a tray icon: from the moment it went to the tray until its page can be
  // seen again (a click on the icon shows the window and takes the icon away). A window minimized
  // the ordinary way (from a taskbar, by the window manager) has none.
  const inTray = useRef(false);
  useEffect(() => {
    if (visible) inTray.current = false;
  }, [visible]);

  // The frame's minimize button asks first; this window answers by going to the tray, and falls
  // back to an ordinary minimize when the tray icon cannot be made.
  useEffect(() => {
    document.documentElement.classList.add("props-window");
    const onMinimize = (event: Event) => {
      event.preventDefault();
      const { percent, tip: text } = tray.current;
      backend.widgetToTray(text, trayProgressIcon(percent), 32).then(
        () => {
          inTray.current = true;
        },
        () => backend.window.minimize().catch(ignore),
      );
    };
    window.addEventListener("vyk:minimize", onMinimize);
    return () => window.removeEventListener("vyk:minimize", onMinimize);
  }, []);

  // Keeps the tray icon current, while there is one: for any other window, shown or minimized the
  // ordinary way, drawing the ring and sending its 4,096 numbers at every percent would change
  // nothing (three minimized windows spent most of their page process's time on it).
  const known = download !== undefined;
  useEffect(() => {
    if (!known || !inTray.current || !document.hidden) return;
    backend.widgetTrayUpdate(tip, trayProgressIcon(trayPercent), 32).catch(ignore);
  }, [known, trayPercent, tip]);

  return (
    <div className="properties-window">
      {/* Drawn once in the window's language and look: the settings come at about the time a
          handed-over record would be drawn without them. */}
      {download && (settings !== undefined || error !== undefined) ? (
        <PropertiesView
          download={viewed.current ?? download}
          frame="window"
          language={currentLanguage()}
          onClose={closeWindow}
          onError={pushError}
        />
      ) : (
        <div className="props-window-empty">{error ?? translate("contacting")}</div>
      )}
      <ToastStack toasts={toasts} />
    </div>
  );
}
