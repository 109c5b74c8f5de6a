// The contract between the pages and the desktop shell. The shell injects one object of this shape
// into every window at document start, as `window.vykBridge`; nothing else of the native side is
// reachable from a page. docs/bridge.md describes the same contract for the native side.
//
// Every method returns a promise. A failure rejects with the error text exactly as the native side
// wrote it (a plain string, not an Error), and the pages show that text unchanged.

// Logical pixels: device-independent, what CSS pixels are at zoom 1.
export interface LogicalSize {
  width: number;
  height: number;
}

// Physical pixels: logical pixels times the window's scale factor.
export interface PhysicalSize {
  width: number;
  height: number;
}

export interface Monitor {
  name: string | null;
  // Physical pixels.
  width: number;
  height: number;
  scaleFactor: number;
}

export interface WindowOptions {
  // The page to load, relative to the application's root: "index.html?dialog=dlg-options".
  url: string;
  title: string;
  // Logical pixels.
  width: number;
  height: number;
  minWidth?: number;
  minHeight?: number;
  resizable: boolean;
  // false: no frame, the page draws its own title bar and drag regions.
  decorations: boolean;
  visible: boolean;
  center: boolean;
  alwaysOnTop: boolean;
  // true: the page runs in a page process apart from the main window's (one such process serves
  // every window asked for so), so that loading it does not hold up the main window's frames.
  apart?: boolean;
}

// Window operations, each naming its window by label. The shell admits them only for windows
// whose labels match "main", "dlg-*", "props-*" or "widget-*".
export interface WindowApi {
  // The label of the window this page runs in ("main", "dlg-options", "props-12", ...). A page
  // loaded ahead of need ("index.html?spare") reads "spare" until the shell hands it a window.
  readonly label: string;
  // Whether other windows cover this page's window whole, as the shell last said ("vyk://covered",
  // sent to this page alone when it changes). False where the display cannot tell.
  readonly covered: boolean;
  // Resolves once this page has a window of its own: at once, except in a page loaded ahead of
  // need, which the shell then hands a window (its label and address change, then this resolves).
  standby(): Promise<void>;
  // Resolves once the window exists, rejects with the shell's error text when it cannot be made.
  create(label: string, options: WindowOptions): Promise<void>;
  // Makes the window as create does, or brings forward (unminimizes, shows, focuses) the window
  // that holds the label; true when it made one. One answer instead of exists and then create.
  open(label: string, options: WindowOptions): Promise<boolean>;
  exists(label: string): Promise<boolean>;
  show(label: string): Promise<void>;
  hide(label: string): Promise<void>;
  minimize(label: string): Promise<void>;
  unminimize(label: string): Promise<void>;
  toggleMaximize(label: string): Promise<void>;
  close(label: string): Promise<void>;
  center(label: string): Promise<void>;
  setSize(label: string, size: LogicalSize): Promise<void>;
  setMinSize(label: string, size: LogicalSize): Promise<void>;
  setFocus(label: string): Promise<void>;
  setTitle(label: string, title: string): Promise<void>;
  // Starts a window move by the pointer that is down now (for the page's drag regions).
  startDragging(label: string): Promise<void>;
  innerSize(label: string): Promise<PhysicalSize>;
  scaleFactor(label: string): Promise<number>;
  isMaximized(label: string): Promise<boolean>;
  isFullscreen(label: string): Promise<boolean>;
  // The monitor that holds the window, or null when it cannot be told.
  currentMonitor(label: string): Promise<Monitor | null>;
  // The page has drawn itself in full: its window, kept off the screen while it is shown before
  // that, appears.
  ready(label: string): Promise<void>;
  // The colour the window paints behind its page (a CSS colour), and new windows start with.
  setBackground(label: string, colour: string): Promise<void>;
}

export interface FileFilter {
  name: string;
  // Without the dot: ["txt", "lst"].
  extensions: string[];
}

// Native file dialogs. Each resolves with the chosen path, or null when the user cancels.
export interface DialogApi {
  openFile(options: { filters: FileFilter[] }): Promise<string | null>;
  pickFolder(options: { defaultPath?: string }): Promise<string | null>;
  saveFile(options: { defaultName: string; filters: FileFilter[] }): Promise<string | null>;
}

export interface ClipboardApi {
  // Rejects when the clipboard cannot be read or holds no text.
  readText(): Promise<string>;
}

export type Unlisten = () => void;

export interface NativeBridge {
  // Runs one of the program's commands with one argument object; resolves with its JSON result.
  // The commands and their arguments are in docs/bridge.md. A window that keeps the whole download
  // list reads it once ("list_downloads") and then only what changed ("list_changes" {since}:
  // {revision, whole, changed, removed}, asked from the revision of its last answer).
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  // Registers a callback for every event of that name, whichever window it was sent to; the
  // payload is the event's JSON value (null for events without one).
  listen(event: string, callback: (payload: unknown) => void): Promise<Unlisten>;
  // Sends an event to every window, this one included.
  emit(event: string, payload?: unknown): Promise<void>;
  readonly window: WindowApi;
  readonly dialog: DialogApi;
  readonly clipboard: ClipboardApi;
  // "software" when no GPU draws the views: every animation frame then costs the processor a
  // repaint, and the pages show still looks instead of endless motions.
  readonly rendering: "hardware" | "software";
}

declare global {
  interface Window {
    vykBridge?: NativeBridge;
  }
}

// The attribute that marks an element as a drag region of a frameless window: a primary-button
// press on exactly that element moves the window, a double click toggles maximizing.
export const DRAG_REGION_ATTRIBUTE = "data-vyk-drag-region";
