import type {
  LogicalSize,
  Monitor,
  NativeBridge,
  PhysicalSize,
  Unlisten,
  WindowApi,
  WindowOptions,
} from "../../src/bridge/contract";

// A stand-in for the desktop shell's bridge, for tests. It records every call, answers commands
// from a table (immediately, with an error, or held until the test settles it), keeps a small
// table of windows that the window calls act on, and lets the test send events as the native
// side would. Unit tests use it directly; page tests inject it at document start (pageHarness.ts),
// where it must stand alone: everything it needs is in this file and its configuration is plain
// JSON.

// How a command is answered: with a value, with an error text (the native side's rejection), or
// held (`defer`) until the test calls settle() with the call's id.
export type Answer = { value: unknown } | { error: string } | { defer: true };

// An answer that applies only when the call's arguments hold these keys with these values.
export type AnswerRule = Answer & { when?: Record<string, unknown> };

export interface MockWindow {
  // Physical pixels.
  width: number;
  height: number;
  scaleFactor: number;
  visible?: boolean;
  minimized?: boolean;
  maximized?: boolean;
  fullscreen?: boolean;
  title?: string;
  minWidth?: number;
  minHeight?: number;
  // The page said it drew itself (ready), and the colour it asked for behind it.
  ready?: boolean;
  background?: string;
}

export interface MockConfig {
  // The label of the window the page runs in ("spare": a page loaded ahead of need, which waits in
  // standby until the test adopts it).
  label?: string;
  // By command name; "*" answers every command that has no entry of its own.
  answers?: Record<string, Answer | AnswerRule[]>;
  // Windows that exist; the page's own window is added when missing (780 by 560, scale 1).
  windows?: Record<string, MockWindow>;
  // The monitor of every window; null: it cannot be told.
  monitor?: Monitor | null;
  // The clipboard's text; null: reading fails.
  clipboard?: string | null;
  // How the shell says its views draw ("hardware" when not given).
  rendering?: "hardware" | "software";
  // The paths the file dialogs give (null: cancelled, the default).
  dialogs?: { openFile?: string | null; pickFolder?: string | null; saveFile?: string | null };
  // When set, creating a window fails with this text.
  createError?: string;
}

export type CallApi = "invoke" | "window" | "dialog" | "clipboard" | "emit" | "listen";

export interface RecordedCall {
  id: number;
  api: CallApi;
  name: string;
  // invoke: the argument object; window: [label, ...rest]; emit: [event, payload].
  args: unknown;
  // For invoke: whether the answer has been given.
  settled: boolean;
  // For window "open": whether it made the window (false: it brought an open one forward).
  made?: boolean;
}

export interface MockControl {
  readonly calls: RecordedCall[];
  readonly windows: Record<string, MockWindow>;
  // Sends an event as the native side does: to every listener of that name in this page.
  emit(event: string, payload?: unknown): void;
  setAnswer(command: string, answer: Answer | AnswerRule[]): void;
  // Answers a held call.
  settle(id: number, answer: Answer): void;
  listenerCount(event: string): number;
  setClipboard(text: string | null): void;
  setDialogResult(kind: "openFile" | "pickFolder" | "saveFile", path: string | null): void;
  // Hands a page in standby a window of its own, as the shell does: its label, its address.
  adopt(label: string, url: string): void;
}

function matches(args: Record<string, unknown>, when: Record<string, unknown> | undefined): boolean {
  if (!when) return true;
  return Object.entries(when).every(([key, value]) => JSON.stringify(args[key]) === JSON.stringify(value));
}

// A window as the shell makes it from its options.
function madeWindow(options: WindowOptions): MockWindow {
  const { width, height, visible, title, minWidth, minHeight } = options;
  return { width, height, scaleFactor: 1, visible, title, minWidth, minHeight };
}

export function createMockBridge(config: MockConfig = {}): { bridge: NativeBridge; control: MockControl } {
  let label = config.label ?? "main";
  let adopted = label !== "spare";
  const standing: (() => void)[] = [];
  const answers = new Map(Object.entries(config.answers ?? {}));
  const windows: Record<string, MockWindow> = { ...(config.windows ?? {}) };
  if (!windows[label]) windows[label] = { width: 780, height: 560, scaleFactor: 1, visible: true };
  const monitor = config.monitor === undefined ? { name: "mock", width: 1920, height: 1080, scaleFactor: 1 } : config.monitor;
  let clipboard = config.clipboard === undefined ? "" : config.clipboard;
  const dialogResults: Record<"openFile" | "pickFolder" | "saveFile", string | null> = {
    openFile: config.dialogs?.openFile ?? null,
    pickFolder: config.dialogs?.pickFolder ?? null,
    saveFile: config.dialogs?.saveFile ?? null,
  };
  const calls: RecordedCall[] = [];
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const held = new Map<
    number,
    { resolve: (value: unknown) => void; reject: (error: unknown) => void; convert?: (answer: Answer) => Answer }
  >();

  function record(api: CallApi, name: string, args: unknown): RecordedCall {
    const call: RecordedCall = { id: calls.length + 1, api, name, args, settled: api !== "invoke" };
    calls.push(call);
    return call;
  }

  // As the shell's bridge: "vyk://covered" also sets window.covered.
  let covered = false;
  function deliver(event: string, payload: unknown): void {
    if (event === "vyk://covered") covered = payload === true;
    [...(listeners.get(event) ?? [])].forEach((callback) => callback(payload === undefined ? null : payload));
  }

  function give(call: RecordedCall, answer: Answer, resolve: (v: unknown) => void, reject: (e: unknown) => void) {
    call.settled = true;
    if ("error" in answer) reject(answer.error);
    // A copy of its own for every call, as the real bridge parses every answer's text anew.
    else if ("value" in answer) resolve(answer.value === undefined ? undefined : JSON.parse(JSON.stringify(answer.value)));
  }

  // "list_changes" without an answer of its own answers as the native side does, from the list
  // that "list_downloads" answers at that moment: every record whose JSON differs from the one it
  // answered before gets the next revision, and ids no longer listed are removed at it.
  const journal = { revision: 0, known: new Map<number, { text: string; revision: number }>(), removed: [] as [number, number][] };
  function listChanges(value: unknown, since: number): unknown {
    if (!Array.isArray(value)) return value;
    const list = value as { id: number }[];
    const next = journal.revision + 1;
    let moved = false;
    const seen = new Set<number>();
    for (const d of list) {
      const text = JSON.stringify(d);
      seen.add(d.id);
      if (journal.known.get(d.id)?.text !== text) {
        journal.known.set(d.id, { text, revision: next });
        moved = true;
      }
    }
    for (const id of [...journal.known.keys()]) {
      if (seen.has(id)) continue;
      journal.known.delete(id);
      journal.removed.push([next, id]);
      moved = true;
    }
    if (moved) journal.revision = next;
    const whole = since === 0 || since > journal.revision;
    return {
      revision: journal.revision,
      whole,
      changed: whole ? list : list.filter((d) => journal.known.get(d.id)!.revision > since),
      removed: whole ? [] : journal.removed.filter(([r]) => r > since).map(([, id]) => id),
    };
  }

  function invoke(command: string, args: Record<string, unknown>): Promise<unknown> {
    const call = record("invoke", command, args);
    const derived = command === "list_changes" && !answers.has(command);
    const asked = derived ? "list_downloads" : command;
    const convert = derived ? (answer: Answer): Answer => ("value" in answer ? { value: listChanges(answer.value, Number(args.since)) } : answer) : (answer: Answer) => answer;
    return new Promise((resolve, reject) => {
      const configured = answers.get(asked) ?? answers.get("*");
      const rules = Array.isArray(configured) ? configured : configured ? [configured] : [];
      const answer = rules.find((rule) => matches(derived ? {} : args, (rule as AnswerRule).when));
      if (!answer) {
        give(call, { error: `mock: no answer for ${command}` }, resolve, reject);
      } else if ("defer" in answer) {
        held.set(call.id, { resolve, reject, convert });
      } else {
        give(call, convert(answer), resolve, reject);
      }
    });
  }

  function windowCall<T>(name: string, target: string, rest: unknown[], act: (w: MockWindow) => T): Promise<T> {
    record("window", name, [target, ...rest]);
    const w = windows[target];
    if (!w) return Promise.reject(`window not found: ${target}`);
    try {
      return Promise.resolve(act(w));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  const windowApi: WindowApi = {
    get label() {
      return label;
    },
    get covered() {
      return covered;
    },
    standby: () => (adopted ? Promise.resolve() : new Promise<void>((resolve) => standing.push(resolve))),
    create(target: string, options: WindowOptions): Promise<void> {
      record("window", "create", [target, options]);
      if (config.createError !== undefined) return Promise.reject(config.createError);
      if (windows[target]) return Promise.reject(`a window labelled ${target} already exists`);
      windows[target] = madeWindow(options);
      return Promise.resolve();
    },
    open(target: string, options: WindowOptions): Promise<boolean> {
      const call = record("window", "open", [target, options]);
      if (config.createError !== undefined) return Promise.reject(config.createError);
      const w = windows[target];
      call.made = !w;
      if (w) {
        w.minimized = false;
        w.visible = true;
        return Promise.resolve(false);
      }
      windows[target] = madeWindow(options);
      return Promise.resolve(true);
    },
    exists(target: string): Promise<boolean> {
      record("window", "exists", [target]);
      return Promise.resolve(target in windows);
    },
    show: (t) => windowCall("show", t, [], (w) => void (w.visible = true)),
    hide: (t) => windowCall("hide", t, [], (w) => void (w.visible = false)),
    minimize: (t) => windowCall("minimize", t, [], (w) => void (w.minimized = true)),
    unminimize: (t) => windowCall("unminimize", t, [], (w) => void (w.minimized = false)),
    toggleMaximize: (t) => windowCall("toggleMaximize", t, [], (w) => void (w.maximized = !w.maximized)),
    close: (t) =>
      windowCall("close", t, [], () => {
        delete windows[t];
      }),
    center: (t) => windowCall("center", t, [], () => undefined),
    setSize: (t, size: LogicalSize) =>
      windowCall("setSize", t, [size], (w) => {
        w.width = size.width * w.scaleFactor;
        w.height = size.height * w.scaleFactor;
      }),
    setMinSize: (t, size: LogicalSize) =>
      windowCall("setMinSize", t, [size], (w) => {
        w.minWidth = size.width;
        w.minHeight = size.height;
      }),
    setFocus: (t) => windowCall("setFocus", t, [], () => undefined),
    setTitle: (t, title: string) => windowCall("setTitle", t, [title], (w) => void (w.title = title)),
    startDragging: (t) => windowCall("startDragging", t, [], () => undefined),
    innerSize: (t) => windowCall("innerSize", t, [], (w): PhysicalSize => ({ width: w.width, height: w.height })),
    scaleFactor: (t) => windowCall("scaleFactor", t, [], (w) => w.scaleFactor),
    isMaximized: (t) => windowCall("isMaximized", t, [], (w) => Boolean(w.maximized)),
    isFullscreen: (t) => windowCall("isFullscreen", t, [], (w) => Boolean(w.fullscreen)),
    currentMonitor: (t) => windowCall("currentMonitor", t, [], () => monitor),
    ready: (t) => windowCall("ready", t, [], (w) => void (w.ready = true)),
    setBackground: (t, colour: string) =>
      windowCall("setBackground", t, [colour], (w) => void (w.background = colour)),
  };

  const bridge: NativeBridge = {
    invoke,
    listen(event: string, callback: (payload: unknown) => void): Promise<Unlisten> {
      record("listen", event, [event]);
      const set = listeners.get(event) ?? new Set();
      set.add(callback);
      listeners.set(event, set);
      return Promise.resolve(() => {
        set.delete(callback);
      });
    },
    emit(event: string, payload?: unknown): Promise<void> {
      record("emit", event, [event, payload === undefined ? null : payload]);
      deliver(event, payload);
      return Promise.resolve();
    },
    window: windowApi,
    dialog: {
      openFile: (options) => {
        record("dialog", "openFile", options);
        return Promise.resolve(dialogResults.openFile);
      },
      pickFolder: (options) => {
        record("dialog", "pickFolder", options);
        return Promise.resolve(dialogResults.pickFolder);
      },
      saveFile: (options) => {
        record("dialog", "saveFile", options);
        return Promise.resolve(dialogResults.saveFile);
      },
    },
    clipboard: {
      readText: () => {
        record("clipboard", "readText", []);
        return clipboard === null ? Promise.reject("clipboard unavailable") : Promise.resolve(clipboard);
      },
    },
    rendering: config.rendering ?? "hardware",
  };

  const control: MockControl = {
    calls,
    windows,
    emit: deliver,
    setAnswer(command, answer) {
      answers.set(command, answer);
    },
    settle(id, answer) {
      const waiting = held.get(id);
      const call = calls.find((c) => c.id === id);
      if (!waiting || !call) throw new Error(`no held call ${id}`);
      held.delete(id);
      give(call, waiting.convert ? waiting.convert(answer) : answer, waiting.resolve, waiting.reject);
    },
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
    setClipboard(text) {
      clipboard = text;
    },
    setDialogResult(kind, path) {
      dialogResults[kind] = path;
    },
    adopt(newLabel, url) {
      if (adopted) return;
      adopted = true;
      windows[newLabel] = windows[label] ?? { width: 780, height: 560, scaleFactor: 1 };
      delete windows[label];
      label = newLabel;
      if (typeof history !== "undefined") history.replaceState(null, "", url);
      standing.splice(0).forEach((resolve) => resolve());
    },
  };

  return { bridge, control };
}
