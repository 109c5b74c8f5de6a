import type { NativeBridge } from "../bridge/contract";
import {
  DIALOG_REQUEST_EVENT,
  recordKinds,
  redeliveredKinds,
  removeHandover,
  writeHandover,
  type DialogRequest,
} from "./dialogRequest";
import { removeRecordHandover, writeRecordHandover } from "./recordHandover";
import type { DownloadSnapshot, WindowSize } from "./types";

// Opening the further windows (dialogs, Properties, widget) and fitting the main window. Window
// calls on a window that exists never report failure to the user; only creating one does.

export interface WindowOpenerDeps {
  storage: () => Storage;
  now: () => number;
}

function ignore(): void {}

export function createWindowOpener(bridge: NativeBridge, deps: WindowOpenerDeps) {
  const win = bridge.window;
  // Requests for one label run one after another: a second request for a window that is still
  // being made finds it made, instead of trying to create it twice.
  const queues = new Map<string, Promise<void>>();
  let lastAddStamp = 0;

  function oneAtATime(label: string, open: () => Promise<void>): Promise<void> {
    const done = (queues.get(label) ?? Promise.resolve()).catch(ignore).then(open);
    queues.set(label, done);
    const forget = () => {
      if (queues.get(label) === done) queues.delete(label);
    };
    done.then(forget, forget);
    return done;
  }

  const exists = (label: string) => win.exists(label).catch(() => false);

  async function bringForward(label: string): Promise<void> {
    await win.unminimize(label).catch(ignore);
    await win.show(label).catch(ignore);
    await win.setFocus(label).catch(ignore);
  }

  // Add dialogs may be open side by side, one window each. The label carries the time in
  // milliseconds; requests within one millisecond (or after the clock stepped back) take the next
  // free number, so no two Add windows share a label and no link is lost.
  async function addLabel(): Promise<string> {
    for (;;) {
      lastAddStamp = Math.max(deps.now(), lastAddStamp + 1);
      const label = `dlg-add-${lastAddStamp}`;
      if (!(await exists(label))) return label;
    }
  }

  // `download` is the record a dialog of one download (move, refresh) acts on, as the calling
  // window shows it: a new window starts from it.
  // Hands the new window `label` the record of the download `id` it shows, when the caller has it;
  // without one, none left from an earlier window may stand for this one.
  function handOverRecord(label: string, id: number | undefined, download?: DownloadSnapshot): void {
    if (download && id === download.id) writeRecordHandover(deps.storage, label, download);
    else removeRecordHandover(deps.storage, label);
  }

  async function openDialogWindow(
    request: DialogRequest,
    title: string,
    wide: boolean,
    download?: DownloadSnapshot,
  ): Promise<void> {
    if (request.kind === "add") {
      const label = await addLabel();
      return oneAtATime(label, () => createDialogWindow(label, request, title, wide));
    }
    const label = `dlg-${request.kind}`;
    return oneAtATime(label, async () => {
      if (!(await exists(label))) return createDialogWindow(label, request, title, wide, download);
      // An open window of this kind keeps its request, unless the new one carries the ids or
      // content the dialog acts on.
      if (redeliveredKinds.has(request.kind)) {
        writeHandover(deps.storage(), label, request);
        await bridge.emit(DIALOG_REQUEST_EVENT, { label }).catch(ignore);
      }
      await bringForward(label);
    });
  }

  async function createDialogWindow(
    label: string,
    request: DialogRequest,
    title: string,
    wide: boolean,
    download?: DownloadSnapshot,
  ): Promise<void> {
    writeHandover(deps.storage(), label, request);
    handOverRecord(label, recordKinds.has(request.kind) && "id" in request ? request.id : undefined, download);
    const options = request.kind === "options";
    try {
      await win.create(label, {
        url: `index.html?dialog=${label}`,
        title,
        width: options ? 1080 : wide ? 900 : 780,
        height: options ? 740 : 560,
        minWidth: 780,
        minHeight: 240,
        resizable: true,
        decorations: false,
        visible: false,
        center: true,
        alwaysOnTop: false,
      });
    } catch (error) {
      removeHandover(deps.storage(), label);
      removeRecordHandover(deps.storage, label);
      throw error;
    }
  }

  // `download` is the record the calling window shows, if it has one: the new window starts from it.
  function openPropertiesWindow(id: number, title: string, download?: DownloadSnapshot): Promise<void> {
    const label = `props-${id}`;
    return oneAtATime(label, async () => {
      if (await exists(label)) return bringForward(label);
      handOverRecord(label, id, download);
      return win.create(label, {
        url: `index.html?props=${id}`,
        title,
        width: 780,
        height: 640,
        minWidth: 520,
        minHeight: 380,
        resizable: true,
        decorations: false,
        visible: true,
        center: true,
        alwaysOnTop: false,
      }).catch((error: unknown) => {
        removeRecordHandover(deps.storage, label);
        throw error;
      });
    });
  }

  function openWidgetWindow(id: number, title: string, alwaysOnTop: boolean): Promise<void> {
    const label = `widget-${id}`;
    return oneAtATime(label, async () => {
      if (await exists(label)) return bringForward(label);
      return win.create(label, {
        url: `index.html?widget=${id}`,
        title,
        width: 460,
        height: 300,
        resizable: false,
        decorations: false,
        visible: false,
        center: true,
        alwaysOnTop,
      });
    });
  }

  // Fits the calling window to a theme's size record. Without reset the window only grows to the
  // theme's minimum, so loading a page or saving unrelated settings never shrinks it.
  async function fitMainWindow(size: WindowSize, reset: boolean): Promise<void> {
    const label = win.label;
    await win.setMinSize(label, { width: size.min_width, height: size.min_height });
    if ((await win.isMaximized(label)) || (await win.isFullscreen(label))) return;
    const inner = await win.innerSize(label);
    const scale = (await win.scaleFactor(label)) || 1;
    const current = { width: inner.width / scale, height: inner.height / scale };
    const target = reset
      ? { width: size.width, height: size.height }
      : {
          width: Math.max(current.width, size.min_width),
          height: Math.max(current.height, size.min_height),
        };
    if (Math.abs(target.width - current.width) < 1 && Math.abs(target.height - current.height) < 1) {
      return;
    }
    await win.setSize(label, target);
    if (reset) await win.center(label);
  }

  return { openDialogWindow, openPropertiesWindow, openWidgetWindow, fitMainWindow };
}
