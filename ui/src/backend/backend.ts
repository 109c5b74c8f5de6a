import type { FileFilter, LogicalSize, Monitor, NativeBridge, Unlisten } from "../bridge/contract";
import type { DialogRequest } from "./dialogRequest";
import type { HandedLook } from "./lookHandover";
import type {
  AddOptions,
  BrowserEvent,
  BrowserItem,
  DiskSpace,
  DownloadSnapshot,
  EngineEvent,
  ListChanges,
  ProbeResult,
  Queue,
  Settings,
  SpeedTestProgress,
  SpeedTestResult,
  ThemeFileEvent,
  ThemeInfo,
  UpdateInfo,
  WindowSize,
} from "./types";
import { createWindowOpener } from "./windows";

// The page's one binding to the native side. Each member builds the argument object, forwards the
// call and hands back the result or the error text unchanged; the few exceptions (clipboard,
// cancelled file dialogs, reshaped event payloads, window members) are marked where they are.

// The text a page outside the desktop shell (a preview in an ordinary browser) gets for every call.
export const NO_SHELL_ERROR = "not running inside the Vyk desktop shell";
// The native side's answer to a command on a download that is not (or no longer) in the list.
export const DOWNLOAD_NOT_FOUND = "download not found";

export interface BackendEnvironment {
  userAgent: string;
  storage: () => Storage;
  now: () => number;
}

const textFilter: FileFilter = { name: "Text", extensions: ["txt", "lst", "list", "csv"] };

function ignore(): void {}

// Subscribes to several events and resolves to one function that removes them all.
async function listenAll(
  bridge: NativeBridge,
  ...listeners: [string, (payload: unknown) => void][]
): Promise<Unlisten> {
  const results = await Promise.allSettled(listeners.map((listener) => bridge.listen(...listener)));
  const unlistens = results.flatMap((r) => (r.status === "fulfilled" ? [r.value] : []));
  const failed = results.find((r) => r.status === "rejected");
  if (failed) {
    unlistens.forEach((unlisten) => unlisten());
    throw (failed as PromiseRejectedResult).reason;
  }
  return () => unlistens.forEach((unlisten) => unlisten());
}

export function createBackend(shellBridge: NativeBridge | null, env: BackendEnvironment) {
  const inShell = shellBridge !== null;
  const bridge = shellBridge ?? detachedBridge;
  const android = /android/i.test(env.userAgent);
  const phone = /android|iphone|ipad/i.test(env.userAgent);

  const call = <T>(command: string, args: Record<string, unknown> = {}): Promise<T> =>
    bridge.invoke(command, args) as Promise<T>;
  const windows = createWindowOpener(bridge, env);
  const win = bridge.window;

  return {
    inShell,
    android,
    phone,
    // Dialogs of the window kinds and Properties views get windows of their own unless on a phone.
    separateWindows: inShell && !phone,
    // No GPU draws this page: endless motions stand still (the root's class software-render).
    softwareRendering: bridge.rendering === "software",

    list: () => call<DownloadSnapshot[]>("list_downloads"),
    // What changed since the answer that gave `since` (0: the whole list).
    listChanges: (since: number) => call<ListChanges>("list_changes", { since }),
    // One download's record; rejects with DOWNLOAD_NOT_FOUND once it has left the list.
    download: (id: number) => call<DownloadSnapshot>("get_download", { id }),
    probe: (url: string, referrer?: string | null, headers?: [string, string][] | null) =>
      call<ProbeResult>("probe_url", { url, referrer: referrer ?? null, headers: headers ?? null }),
    add: (opts: AddOptions) => call<DownloadSnapshot>("add_download", { opts }),
    start: (ids: number[]) => call<null>("start_downloads", { ids }),
    pause: (ids: number[]) => call<null>("pause_downloads", { ids }),
    pauseAll: () => call<null>("pause_all"),
    remove: (ids: number[], deleteFiles: boolean) => call<null>("remove_downloads", { ids, deleteFiles }),
    redownload: (id: number) => call<null>("redownload", { id }),
    refreshAddress: (id: number, url: string) => call<null>("refresh_address", { id, url }),
    moveRename: (id: number, dir: string, name: string) => call<null>("move_rename", { id, dir, name }),
    settings: () => call<Settings>("get_settings"),
    saveSettings: (settings: Settings) => call<null>("save_settings", { settings }),
    queues: () => call<Queue[]>("get_queues"),
    saveQueue: (queue: Queue) => call<Queue>("save_queue", { queue }),
    deleteQueue: (id: number) => call<null>("delete_queue", { id }),
    startQueue: (id: number) => call<null>("start_queue", { id }),
    stopQueue: (id: number) => call<null>("stop_queue", { id }),
    setQueue: (ids: number[], queueId: number | null) => call<null>("set_queue", { ids, queueId }),
    moveInQueue: (queueId: number, id: number, delta: -1 | 1) =>
      call<null>("move_in_queue", { queueId, id, delta }),
    disk: () => call<DiskSpace | null>("disk_space"),
    speedTest: () => call<SpeedTestResult | null>("speed_test"),
    cancelSpeedTest: () => call<null>("cancel_speed_test"),
    themes: () => call<ThemeInfo[]>("theme_list"),
    themeCss: (id: string) => call<string>("theme_css", { id }),
    removeTheme: (id: string) => call<null>("theme_remove", { id }),
    checkUpdate: () => call<UpdateInfo>("check_update"),
    openWebsite: (url?: string | null) => call<null>("open_website", { url: url ?? null }),
    setTrayLabels: (labels: Record<string, string>) => call<null>("set_tray_labels", { labels }),
    widgetToTray: (tip: string, rgba: number[], size: number) =>
      call<null>("widget_to_tray", { tip, rgba, size }),
    widgetTrayUpdate: (tip: string, rgba: number[], size: number) =>
      call<null>("widget_tray_update", { tip, rgba, size }),
    openFile: (id: number) => call<null>("open_file", { id }),
    openFolder: (id: number) => call<null>("open_folder", { id }),
    takeBrowserAdds: () => call<BrowserItem[]>("take_browser_adds"),
    dragOut: (ids: number[]) => call<null>("drag_out", { ids }),
    platform: () => call<string>("platform"),
    native: (cmd: string, args?: unknown) => call<unknown>("native", { cmd, args: args ?? null }),

    // File dialogs first; cancelling resolves with nothing and invokes no command.
    async importTextFile(): Promise<string | undefined> {
      const path = await bridge.dialog.openFile({ filters: [textFilter] });
      if (path === null) return undefined;
      return call<string>("read_links_file", { path });
    },
    async exportTextFile(ids: number[]): Promise<number | undefined> {
      const path = await bridge.dialog.saveFile({
        defaultName: "vyk-links.txt",
        filters: [{ name: "Text", extensions: ["txt"] }],
      });
      if (path === null) return undefined;
      return call<number>("export_links", { path, ids });
    },
    async installTheme(): Promise<ThemeInfo | undefined> {
      const path = await bridge.dialog.openFile({ filters: [{ name: "Vyk theme", extensions: ["vyk"] }] });
      if (path === null) return undefined;
      return call<ThemeInfo>("theme_install", { path });
    },
    // A folder from the shell's folder dialog, starting at `start` (the system's default place
    // when empty); nothing when the user cancels.
    async pickFolder(start?: string): Promise<string | undefined> {
      const path = await bridge.dialog.pickFolder(start ? { defaultPath: start } : {});
      return path ?? undefined;
    },

    onEvent: (callback: (event: EngineEvent) => void) =>
      bridge.listen("vyk://event", (payload) => callback(payload as EngineEvent)),
    // Whether other windows cover this one whole changed (backend.window.covered).
    onCovered: (callback: () => void) => bridge.listen("vyk://covered", () => callback()),
    onSpeedTest: (callback: (progress: SpeedTestProgress) => void) =>
      bridge.listen("vyk://speedtest", (payload) => callback(payload as SpeedTestProgress)),
    onTray: (callback: (what: string) => void) =>
      listenAll(
        bridge,
        ["vyk://tray", (payload) => callback(String(payload))],
        ["vyk://settings-changed", () => callback("settings")],
      ),
    onThemeFile: (callback: (event: ThemeFileEvent) => void) =>
      listenAll(
        bridge,
        [
          "vyk://theme-installed",
          (payload) => {
            const { id, name, name_fa } = payload as { id: string; name: string; name_fa: string };
            callback({ ok: true, id, name, name_fa });
          },
        ],
        ["vyk://theme-error", (payload) => callback({ ok: false, error: String(payload) })],
      ),
    onBrowser: (callback: (event: BrowserEvent) => void) =>
      listenAll(
        bridge,
        ["vyk://browser-add", () => callback({ kind: "add" })],
        [
          "vyk://browser-batch",
          (payload) => {
            const { added, failed, ids } = payload as { added: number; failed: number; ids?: unknown };
            const numbers = Array.isArray(ids) ? ids.filter((id): id is number => typeof id === "number") : [];
            callback({ kind: "batch", added, failed, ids: numbers });
          },
        ],
        ["vyk://browser-refused", (payload) => callback({ kind: "refused", error: String(payload) })],
      ),
    // Events between the pages themselves (for example a new request for an open dialog window).
    listen: (event: string, callback: (payload: unknown) => void) => bridge.listen(event, callback),

    // Every failure, an empty clipboard included, reads as the empty text.
    readClipboard: () => bridge.clipboard.readText().then((text) => text ?? "", () => ""),
    announceSettings: () => bridge.emit("vyk://settings-changed").catch(ignore),

    openDialogWindow: (
      request: DialogRequest,
      title: string,
      wide: boolean,
      download?: DownloadSnapshot,
      look?: HandedLook,
      byItself?: boolean,
    ) => windows.openDialogWindow(request, title, wide, download, look, byItself),
    openPropertiesWindow: (id: number, title: string, download?: DownloadSnapshot, look?: HandedLook, byItself?: boolean) =>
      windows.openPropertiesWindow(id, title, download, look, byItself),
    openWidgetWindow: (id: number, title: string, alwaysOnTop: boolean) =>
      windows.openWidgetWindow(id, title, alwaysOnTop),
    fitMainWindow: (size: WindowSize, reset: boolean) => windows.fitMainWindow(size, reset),

    // The calling window itself. Its label is read at each call: a page loaded ahead of need
    // learns it only when the shell hands it a window (standby).
    window: {
      get label() {
        return win.label;
      },
      get covered() {
        return win.covered === true;
      },
      standby: () => win.standby(),
      show: () => win.show(win.label),
      hide: () => win.hide(win.label),
      minimize: () => win.minimize(win.label),
      unminimize: () => win.unminimize(win.label),
      toggleMaximize: () => win.toggleMaximize(win.label),
      close: () => win.close(win.label),
      center: () => win.center(win.label),
      setFocus: () => win.setFocus(win.label),
      setTitle: (title: string) => win.setTitle(win.label, title),
      setSize: (size: LogicalSize) => win.setSize(win.label, size),
      setMinSize: (size: LogicalSize) => win.setMinSize(win.label, size),
      startDragging: () => win.startDragging(win.label),
      isMaximized: () => win.isMaximized(win.label),
      isFullscreen: () => win.isFullscreen(win.label),
      // Inner size in logical pixels.
      async innerSize(): Promise<LogicalSize> {
        const inner = await win.innerSize(win.label);
        const scale = (await win.scaleFactor(win.label)) || 1;
        return { width: inner.width / scale, height: inner.height / scale };
      },
      currentMonitor: (): Promise<Monitor | null> => win.currentMonitor(win.label),
      ready: () => win.ready(win.label),
      setBackground: (colour: string) => win.setBackground(win.label, colour),
    },
  };
}

export type Backend = ReturnType<typeof createBackend>;

// Outside the shell (a preview in an ordinary browser) every command and window call fails with
// NO_SHELL_ERROR, file dialogs are cancelled, the clipboard is empty and no event ever comes: the
// page still renders, which is enough to look at it.
const fail = () => Promise.reject(NO_SHELL_ERROR);
const detachedBridge: NativeBridge = {
  invoke: fail,
  listen: () => Promise.resolve(() => {}),
  emit: () => Promise.resolve(),
  window: new Proxy({ label: "main", covered: false } as NativeBridge["window"], {
    get: (target, key) =>
      key === "label" || key === "covered" ? target[key] : key === "standby" ? () => Promise.resolve() : fail,
  }),
  dialog: {
    openFile: () => Promise.resolve(null),
    pickFolder: () => Promise.resolve(null),
    saveFile: () => Promise.resolve(null),
  },
  clipboard: { readText: fail },
  rendering: "hardware",
};
