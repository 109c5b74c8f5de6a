import { useCallback, useEffect, useRef, useState } from "react";
import { backend } from "../backend";
import type { DownloadSnapshot, Settings } from "../backend/types";
import { currentLanguage, localizeDigits, percentDone, translate } from "../i18n";
import { PropertiesView } from "../properties/PropertiesView";
import { useAppliedSettings } from "../settings";
import { ToastStack } from "../components/frame/ToastStack";
import { dialogWindowToasts, errorText } from "../components/frame/toasts";
import { trayProgressIcon } from "./trayProgressIcon";
import { useToasts } from "../components/frame/useToasts";
import { usePageDrawn } from "./pageDrawn";

function ignore(): void {}

// The root of the window "props-<id>": it follows one download live, titles the window with its
// progress and, when minimized, sends the window to a tray icon of its own.
export function PropertiesWindow({ id }: { id: number }) {
  const [settings, setSettings] = useState<Settings>();
  const [download, setDownload] = useState<DownloadSnapshot>();
  const [error, setError] = useState<string>();
  // Failures of the view's own actions (pause, resume, drag, open) while the download is shown.
  const { toasts, pushError } = useToasts(dialogWindowToasts);

  useAppliedSettings(settings);
  const language = currentLanguage();
  // The window shows once it shows its download, or why it cannot.
  usePageDrawn((settings !== undefined && download !== undefined) || error !== undefined, settings !== undefined);

  const closeWindow = useCallback(() => {
    backend.window.close().catch(ignore);
  }, []);

  const loadSettings = useCallback(() => {
    backend.settings().then(setSettings, (e: unknown) => setError(errorText(e)));
  }, []);

  // The window closes itself once its download has left the list.
  const loadDownload = useCallback(() => {
    backend.list().then(
      (list) => {
        const found = list.find((d) => d.id === id);
        if (found) setDownload(found);
        else closeWindow();
      },
      (e: unknown) => setError(errorText(e)),
    );
  }, [id, closeWindow]);

  useEffect(() => {
    loadSettings();
    loadDownload();
    const subscriptions = [
      backend.onEvent((event) => {
        if (event.type === "progress") {
          const fresh = event.data.find((d) => d.id === id);
          if (fresh) setDownload(fresh);
        } else if (event.type === "list_changed" || event.type === "completed" || event.type === "failed") {
          loadDownload();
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
      window.removeEventListener("keydown", onKey);
      subscriptions.forEach((s) => s.then((unlisten) => unlisten(), ignore));
    };
  }, [id, loadSettings, loadDownload, closeWindow]);

  useEffect(() => {
    if (!download) return;
    const title = `${localizeDigits(percentDone(download))}% ${download.file_name}`;
    document.title = title;
    backend.window.setTitle(title).catch(ignore);
  }, [download, language]);

  const trayPercent = download ? (download.status === "completed" ? 100 : percentDone(download)) : 0;
  const tip = download ? translate("pw_tray_tip", { pct: trayPercent, name: download.file_name }) : "";
  const tray = useRef({ percent: trayPercent, tip });
  tray.current = { percent: trayPercent, tip };

  // The frame's minimize button asks first; this window answers by going to the tray, and falls
  // back to an ordinary minimize when the tray icon cannot be made.
  useEffect(() => {
    document.documentElement.classList.add("props-window");
    const onMinimize = (event: Event) => {
      event.preventDefault();
      const { percent, tip: text } = tray.current;
      backend.widgetToTray(text, trayProgressIcon(percent), 32).catch(() => backend.window.minimize().catch(ignore));
    };
    window.addEventListener("vyk:minimize", onMinimize);
    return () => window.removeEventListener("vyk:minimize", onMinimize);
  }, []);

  // Keeps an existing tray icon current; without one the call changes nothing.
  const known = download !== undefined;
  useEffect(() => {
    if (!known) return;
    backend.widgetTrayUpdate(tip, trayProgressIcon(trayPercent), 32).catch(ignore);
  }, [known, trayPercent, tip]);

  return (
    <div className="properties-window">
      {download ? (
        <PropertiesView download={download} frame="window" onClose={closeWindow} onError={pushError} />
      ) : (
        <div className="props-window-empty">{error ?? translate("contacting")}</div>
      )}
      <ToastStack toasts={toasts} />
    </div>
  );
}
