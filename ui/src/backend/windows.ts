import type { NativeBridge, WindowOptions } from "../bridge/contract";
import {
  DIALOG_REQUEST_EVENT,
  handoverKey,
  recordKinds,
  redeliveredKinds,
  removeHandover,
  writeHandover,
  type DialogRequest,
} from "./dialogRequest";
import { lookHandoverKey, removeLookHandover, writeLookHandover, type HandedLook } from "./lookHandover";
import { recordHandoverKey, removeRecordHandover, writeRecordHandover } from "./recordHandover";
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

  // A hand-over for `label` that no page has read yet belongs to a window still being made (by this
  // page or another), which must not lose it to a request written over it.
  function handoverWaiting(label: string): boolean {
    try {
      const storage = deps.storage();
      return [handoverKey(label), recordHandoverKey(label), lookHandoverKey(label)].some((key) => storage.getItem(key) !== null);
    } catch {
      return false;
    }
  }

  interface HandOverSteps {
    // Writes what the new window reads as it starts; takeBack removes it again.
    handOver: () => void;
    takeBack: () => void;
    // For a window that is there already: its page has read what it was handed.
    toOpenWindow: () => Promise<void>;
    broughtForward: () => Promise<void>;
  }

  // Makes the window `label`, handing it what it starts from, or finds it open. One call makes the
  // window or brings the open one forward: the click that asked for it waits for no answer before
  // the window is on its way. A hand-over that no page has read yet belongs to a window still
  // being made (by this page or another): when that window is there, it is left its hand-over;
  // when it is not, it is made with create, which fails rather than bring forward a window that
  // has come meanwhile.
  async function openOrHandOver(label: string, options: WindowOptions, steps: HandOverSteps): Promise<void> {
    const waiting = handoverWaiting(label);
    if (waiting && (await exists(label))) return steps.toOpenWindow();
    steps.handOver();
    let made = true;
    try {
      if (waiting) await win.create(label, options);
      else made = await win.open(label, options);
    } catch (error) {
      steps.takeBack();
      throw error;
    }
    if (!made) await steps.broughtForward();
  }

  function dialogOptions(label: string, request: DialogRequest, title: string, wide: boolean): WindowOptions {
    const options = request.kind === "options";
    return {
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
    };
  }

  // `byItself`: an Add dialog that opens without the user asking (a link from the browser, a
  // folder from the file manager). Its page runs apart from the calling window's, as a Properties
  // window's that opens by itself does: its frames go on, and what a burst of such dialogs used
  // is handed back when the last of them closes, with the page process they shared.
  async function openDialogWindow(
    request: DialogRequest,
    title: string,
    wide: boolean,
    download?: DownloadSnapshot,
    look?: HandedLook,
    byItself = false,
  ): Promise<void> {
    if (request.kind === "add") {
      // The window's label is not part of what the dialog starts from.
      const { window: named, ...handed } = request;
      const label = named ?? (await addLabel());
      return oneAtATime(label, () => createDialogWindow(label, handed, title, wide, look, byItself));
    }
    const label = `dlg-${request.kind}`;
    return oneAtATime(label, () =>
      openOrHandOver(label, dialogOptions(label, request, title, wide), {
        handOver: () => handOver(label, request, download, look),
        takeBack: () => takeBack(label),
        toOpenWindow: () => toOpenWindow(label, request),
        // The open window read its record and look as it started; it gets the request only when
        // the request carries what the dialog acts on.
        broughtForward: async () => {
          removeRecordHandover(deps.storage, label);
          removeLookHandover(deps.storage, label);
          if (redeliveredKinds.has(request.kind)) await bridge.emit(DIALOG_REQUEST_EVENT, { label }).catch(ignore);
          else removeHandover(deps.storage(), label);
        },
      }),
    );
  }

  // An open window of this kind keeps its request, unless the new one carries the ids or content
  // the dialog acts on.
  async function toOpenWindow(label: string, request: DialogRequest): Promise<void> {
    if (redeliveredKinds.has(request.kind)) {
      writeHandover(deps.storage(), label, request);
      await bridge.emit(DIALOG_REQUEST_EVENT, { label }).catch(ignore);
    }
    await bringForward(label);
  }

  function handOver(label: string, request: DialogRequest, download?: DownloadSnapshot, look?: HandedLook): void {
    writeHandover(deps.storage(), label, request);
    handOverRecord(label, recordKinds.has(request.kind) && "id" in request ? request.id : undefined, download);
    handOverLook(label, look);
  }

  // Without a look from the caller, none left from an earlier window may stand for this one.
  function handOverLook(label: string, look?: HandedLook): void {
    if (look) writeLookHandover(deps.storage, label, look);
    else removeLookHandover(deps.storage, label);
  }

  function takeBack(label: string): void {
    removeHandover(deps.storage(), label);
    removeRecordHandover(deps.storage, label);
    removeLookHandover(deps.storage, label);
  }

  async function createDialogWindow(
    label: string,
    request: DialogRequest,
    title: string,
    wide: boolean,
    look: HandedLook | undefined,
    byItself: boolean,
  ): Promise<void> {
    handOver(label, request, undefined, look);
    try {
      const options = dialogOptions(label, request, title, wide);
      await win.create(label, byItself ? { ...options, apart: true } : options);
    } catch (error) {
      takeBack(label);
      throw error;
    }
  }

  // `download` is the record the calling window shows, if it has one, and `look` its look: the new
  // window starts from them. A window that opens by itself (`byItself`, not at the user's asking)
  // loads its page apart from the calling window's, whose frames must go on while it loads.
  function openPropertiesWindow(
    id: number,
    title: string,
    download?: DownloadSnapshot,
    look?: HandedLook,
    byItself = false,
  ): Promise<void> {
    const label = `props-${id}`;
    const options: WindowOptions = {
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
      ...(byItself ? { apart: true } : {}),
    };
    const takeBackRecord = () => {
      removeRecordHandover(deps.storage, label);
      removeLookHandover(deps.storage, label);
    };
    return oneAtATime(label, () =>
      openOrHandOver(label, options, {
        handOver: () => {
          handOverRecord(label, id, download);
          handOverLook(label, look);
        },
        takeBack: takeBackRecord,
        toOpenWindow: () => bringForward(label),
        // A window brought forward read its record and look as it started.
        broughtForward: async () => takeBackRecord(),
      }),
    );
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
