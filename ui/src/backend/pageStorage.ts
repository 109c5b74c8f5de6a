// Local storage, or nothing when the web view refuses it. Windows share it: it carries the dialog
// hand-over and the few flags a page keeps across restarts.
export function pageStorage(): Storage | undefined {
  try {
    return window.localStorage;
  } catch {
    return undefined;
  }
}
