import { useCallback, useEffect, useState } from "react";
import { backend } from "../backend";
import { isActive, type DownloadSnapshot, type Queue, type Settings, type ThemeInfo } from "../backend/types";
import { wideKinds, windowKinds, type DialogRequest } from "../dialogs/request";
import { formatSize, localizeDigits, translate, type TextKey } from "../i18n";
import { appIconUrl, useAppliedSettings, useThemeWindowFit } from "../settings";
import { DialogHost } from "../shell/DialogHost";
import { dragRegion } from "../shell/dragRegion";
import { ToastStack } from "../shell/ToastStack";
import { mainWindowToasts } from "../shell/toasts";
import { useToasts } from "../shell/useToasts";
import { APP_VERSION } from "../version";

function ignore(): void {}

const shortcuts: { key: TextKey; request: DialogRequest }[] = [
  { key: "add_new", request: { kind: "add", url: "" } },
  { key: "add_batch", request: { kind: "batch" } },
  { key: "queues_sched", request: { kind: "queues" } },
  { key: "options", request: { kind: "options" } },
  { key: "changelog", request: { kind: "changelog" } },
  { key: "about", request: { kind: "about" } },
];

// Placeholder for the main window: it loads and follows the page's settings, list, queues and
// themes, fits the window to the theme and can open dialogs, so the page shell can be seen and
// driven until the real main window replaces this view.
export function MainWindow() {
  const [settings, setSettings] = useState<Settings>();
  const [downloads, setDownloads] = useState<DownloadSnapshot[]>([]);
  const [queues, setQueues] = useState<Queue[]>([]);
  const [themes, setThemes] = useState<ThemeInfo[]>([]);
  const [dialog, setDialog] = useState<DialogRequest>();
  const { toasts, pushError } = useToasts(mainWindowToasts);

  useAppliedSettings(settings);
  useThemeWindowFit(settings?.ui_theme, themes);

  const loadSettings = useCallback(() => backend.settings().then(setSettings, pushError), [pushError]);
  const loadList = useCallback(() => backend.list().then(setDownloads, pushError), [pushError]);
  const loadQueues = useCallback(() => backend.queues().then(setQueues, pushError), [pushError]);

  useEffect(() => {
    loadSettings();
    loadList();
    loadQueues();
    backend.themes().then(setThemes, ignore);
    const subscriptions = [
      backend.onEvent((event) => {
        if (event.type === "progress") {
          const fresh = new Map(event.data.map((d) => [d.id, d]));
          setDownloads((list) => list.map((d) => fresh.get(d.id) ?? d));
        } else if (event.type === "queues_changed" || event.type === "queue_finished") {
          loadQueues();
        } else {
          loadList();
        }
      }),
      backend.onTray((what) => {
        if (what === "settings") {
          loadSettings();
          loadList();
        }
      }),
    ];
    return () => {
      subscriptions.forEach((s) => s.then((unlisten) => unlisten(), ignore));
    };
  }, [loadSettings, loadList, loadQueues]);

  const openDialog = (request: DialogRequest) => {
    if (!backend.separateWindows || !windowKinds.has(request.kind)) {
      setDialog(request);
      return;
    }
    backend.openDialogWindow(request, translate("app_name"), wideKinds.has(request.kind)).catch((error: unknown) => {
      pushError(error);
      setDialog(request);
    });
  };

  const active = downloads.filter((d) => isActive(d.status)).length;
  const total = downloads.reduce((sum, d) => sum + (d.size ?? d.downloaded), 0);

  return (
    <div className="app main-window">
      <header className="titlebar" {...dragRegion}>
        <div className="brand" {...dragRegion}>
          <img src={appIconUrl(settings?.app_icon)} alt="" width={22} height={22} />
          <span>{translate("app_name")}</span>
        </div>
        <div className="drag" {...dragRegion} />
      </header>
      <main className="placeholder-main">
        <section className="placeholder-card">
          <img className="placeholder-logo" src={appIconUrl(settings?.app_icon)} alt="" width={72} height={72} />
          <h1>{translate("app_name")}</h1>
          <p className="placeholder-version" dir="ltr">
            v{localizeDigits(APP_VERSION)}
          </p>
          <p className="placeholder-figures">
            <span>{translate("n_active", { n: active })}</span>
            <span>{translate("ins_n_items", { n: downloads.length })}</span>
            <span>{formatSize(total)}</span>
          </p>
          <div className="placeholder-actions">
            {shortcuts.map(({ key, request }) => (
              <button key={key} type="button" className={key === "add_new" ? "btn primary" : "btn"} onClick={() => openDialog(request)}>
                {translate(key)}
              </button>
            ))}
          </div>
        </section>
      </main>
      {dialog && (
        <DialogHost
          dialog={dialog}
          settings={settings}
          queues={queues}
          downloads={downloads}
          onClose={() => setDialog(undefined)}
          onError={pushError}
          onSettingsSaved={(saved) => {
            setSettings(saved);
            loadList();
          }}
        />
      )}
      <ToastStack toasts={toasts} />
    </div>
  );
}
