// window.vykBridge of docs/bridge.md, injected at document start into every window whose label
// the access rules admit. The shell puts the window's label, as a JSON string, in place of the
// placeholder below (the native side never trusts it: it knows the caller from the web view that
// posted), and how the views draw, "hardware" or "software", in place of the second one.
//
// Every call is one message {op, ...} posted as JSON text to the "vyk" handler, answered with the
// JSON text {"ok": true, "value": ...} or {"ok": false, "error": text}; a failure rejects with
// that plain text. Events arrive through __vykDeliver([name, payload]) and go to every listener of
// that name in this page; one of them, "vyk://covered", also sets window.covered.
//
// A page loaded ahead of need (the shell's spare window, "index.html?spare") waits in standby()
// until the shell hands it a window of its own through __vykAdopt(label, url): from then on it is
// that window, at that address.
(() => {
  "use strict";
  let label = __VYK_LABEL__;
  const rendering = __VYK_RENDERING__;
  const handler = window.webkit.messageHandlers.vyk;
  const post = handler.postMessage.bind(handler);

  async function call(message) {
    let text;
    try {
      text = await post(JSON.stringify(message));
    } catch (error) {
      throw String(error && error.message ? error.message : error);
    }
    const reply = JSON.parse(text);
    if (reply.ok) return reply.value;
    throw reply.error;
  }

  // The main window's first reads (ui/src/views/firstReads.ts) go out now, as its page starts,
  // and are answered while the page's script still loads and compiles; the page's first call of
  // each takes its answer. Any event but progress and covering, coming before the page has taken
  // them, drops the answers not yet taken (it could have made them stale): the page then asks.
  const early = new Map();
  if (label === "main") {
    for (const command of ["list_downloads", "get_settings", "get_queues", "disk_space"]) {
      const answer = call({ op: "invoke", command, args: {} });
      answer.catch(() => undefined);
      early.set(command, answer);
    }
  }
  function invoke(command, args) {
    const answer = early.get(command);
    if (answer && (args === undefined || Object.keys(args).length === 0)) {
      early.delete(command);
      return answer;
    }
    return call({ op: "invoke", command, args: args ?? {} });
  }

  // A page error names what failed: its message and where it was thrown (script, line, column
  // and the calls that led there), and what the page was doing. The console shows an error object
  // as its message alone, and the program's log is the console (VYK_DEBUG_CONSOLE=1).
  function described(error) {
    if (!(error instanceof Error)) return String(error);
    const where = error.sourceURL ? ` (${error.sourceURL}:${error.line}:${error.column})` : "";
    const calls = String(error.stack || "").split("\n").slice(0, 8).join(" < ");
    return `${error.name}: ${error.message}${where}${calls ? ` in ${calls}` : ""}`;
  }
  window.addEventListener("error", (event) => {
    const where = event.filename ? ` (${event.filename}:${event.lineno}:${event.colno})` : "";
    console.error(`page error: ${event.error ? described(event.error) : event.message + where}`);
  });
  window.addEventListener("unhandledrejection", (event) => {
    console.error(`page error: a promise failed unhandled: ${described(event.reason)}`);
  });

  const listeners = new Map();
  let covered = false;
  function deliver([event, payload]) {
    if (event === "vyk://covered") covered = payload === true;
    const progress = event === "vyk://event" && Boolean(payload) && payload.type === "progress";
    if (event !== "vyk://covered" && !progress) early.clear();
    const set = listeners.get(event);
    if (!set) return;
    for (const listener of [...set]) {
      try {
        listener(payload);
      } catch (error) {
        const type = payload && typeof payload === "object" && payload.type ? ` (${payload.type})` : "";
        console.error(`page error: a listener of ${event}${type} failed: ${described(error)}`);
      }
    }
  }

  let adopted = false;
  const standing = [];
  function adopt(newLabel, url) {
    if (adopted) return;
    adopted = true;
    label = newLabel;
    history.replaceState(null, "", url);
    for (const resolve of standing.splice(0)) resolve();
  }
  const standby = () =>
    adopted || !new URLSearchParams(location.search).has("spare")
      ? Promise.resolve()
      : new Promise((resolve) => standing.push(resolve));

  const nothing = () => undefined;
  const win = (action, target, extra) => call({ op: "window", action, label: target, ...extra });
  const windowApi = Object.freeze({
    get label() {
      return label;
    },
    get covered() {
      return covered;
    },
    standby,
    create: (target, options) => win("create", target, { options }).then(nothing),
    open: (target, options) => win("open", target, { options }),
    exists: (target) => win("exists", target),
    show: (target) => win("show", target).then(nothing),
    hide: (target) => win("hide", target).then(nothing),
    minimize: (target) => win("minimize", target).then(nothing),
    unminimize: (target) => win("unminimize", target).then(nothing),
    toggleMaximize: (target) => win("toggleMaximize", target).then(nothing),
    close: (target) => win("close", target).then(nothing),
    center: (target) => win("center", target).then(nothing),
    setSize: (target, size) => win("setSize", target, { width: size.width, height: size.height }).then(nothing),
    setMinSize: (target, size) =>
      win("setMinSize", target, { width: size.width, height: size.height }).then(nothing),
    setFocus: (target) => win("setFocus", target).then(nothing),
    setTitle: (target, title) => win("setTitle", target, { title }).then(nothing),
    startDragging: (target) => win("startDragging", target).then(nothing),
    innerSize: (target) => win("innerSize", target),
    scaleFactor: (target) => win("scaleFactor", target),
    isMaximized: (target) => win("isMaximized", target),
    isFullscreen: (target) => win("isFullscreen", target),
    currentMonitor: (target) => win("currentMonitor", target),
    ready: (target) => win("ready", target).then(nothing),
    setBackground: (target, colour) => win("setBackground", target, { colour }).then(nothing),
  });

  const bridge = Object.freeze({
    rendering,
    invoke,
    listen: async (event, callback) => {
      const registration = (payload) => callback(payload);
      let set = listeners.get(event);
      if (!set) {
        listeners.set(event, (set = new Set()));
        // The shell keeps what comes of an event while a starting page does not listen to it
        // yet, and sends it once told (app_window.h).
        if (event !== "vyk://covered") call({ op: "listen", event }).catch(() => undefined);
      }
      set.add(registration);
      return () => {
        set.delete(registration);
      };
    },
    emit: (event, payload) =>
      call({ op: "emit", event, payload: payload === undefined ? null : payload }).then(nothing),
    window: windowApi,
    dialog: Object.freeze({
      openFile: (options) => call({ op: "dialog", kind: "openFile", options: options ?? {} }),
      pickFolder: (options) => call({ op: "dialog", kind: "pickFolder", options: options ?? {} }),
      saveFile: (options) => call({ op: "dialog", kind: "saveFile", options: options ?? {} }),
    }),
    clipboard: Object.freeze({ readText: () => call({ op: "clipboard" }) }),
  });

  Object.defineProperty(window, "__vykDeliver", { value: deliver });
  Object.defineProperty(window, "__vykAdopt", { value: adopt });
  Object.defineProperty(window, "vykBridge", { value: bridge, enumerable: true });
})();
