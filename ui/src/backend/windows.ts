import type { NativeBridge, WindowOptions } from "../bridge/contract";
import {
  DIALOG_REQUEST_EVENT,
  redeliveredKinds,
  removeHandover,
  writeHandover,
  type DialogRequest,
} from "../dialogs/request";
import type { WindowSize } from "./types";

// Opening the further windows (dialogs, Properties, widget) and fitting the main window. Window
// calls on a window that exists never report failure to the user; only creating one does.

export interface WindowOpenerDeps {
  storage: () => Storage;
  now: () => number;
}

function ignore(): void {}

export function createWindowOpener(bridge: NativeBridge, deps: WindowOpenerDeps) {
  const win = bridge.window;
  // Windows asked for but not yet reported created: a second request for the same label waits for
  // the first instead of trying to create the window twice.
  const creating = new Map<string, Promise<void>>();
  let lastAddStamp = 0;

  async function exists(label: string): Promise<boolean> {
    const pending = creating.get(label);
    if (pending) await pending.catch(ignore);
    return win.exists(label).catch(() => false);
  }

  async function bringForward(label: string): Promise<void> {
    await win.unminimize(label).catch(ignore);
    await win.show(label).catch(ignore);
    await win.setFocus(label).catch(ignore);
  }

  async function create(label: string, options: WindowOptions): Promise<void> {
    const made = win.create(label, options);
    creating.set(label, made);
    try {
      await made;
    } finally {
      creating.delete(label);
    }
  }

  // Add dialogs may be open side by side, one window each. The label carries the time in
  // milliseconds; requests within one millisecond (or after the clock stepped back) take the next
  // free number, so no two Add windows share a label and no link is lost.
  async function addLabel(): Promise<string> {
    for (;;) {
      lastAddStamp = Math.max(deps.now(), lastAddStamp + 1);
      const label = `dlg-add-${lastAddStamp}`;
      if (!creating.has(label) && !(await win.exists(label).catch(() => false))) return label;
    }
  }

  async function openDialogWindow(request: DialogRequest, title: string, wide: boolean): Promise<void> {
    const label = request.kind === "add" ? await addLabel() : `dlg-${request.kind}`;
    if (request.kind !== "add" && (await exists(label))) {
      if (redeliveredKinds.has(request.kind)) {
        writeHandover(deps.storage(), label, request);
        await bridge.emit(DIALOG_REQUEST_EVENT, { label }).catch(ignore);
      }
      await bringForward(label);
      return;
    }
    writeHandover(deps.storage(), label, request);
    const options = request.kind === "options";
    try {
      await create(label, {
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
      throw error;
    }
  }

  async function openPropertiesWindow(id: number, title: string): Promise<void> {
    const label = `props-${id}`;
    if (await exists(label)) return bringForward(label);
    await create(label, {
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
    });
  }

  async function openWidgetWindow(id: number, title: string, alwaysOnTop: boolean): Promise<void> {
    const label = `widget-${id}`;
    if (await exists(label)) return bringForward(label);
    await create(label, {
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
