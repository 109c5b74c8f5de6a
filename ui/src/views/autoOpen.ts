import { isActive, type DownloadSnapshot } from "../backend/types";

// Auto-open of Properties windows. A download that appears in the list, or that the user resumes,
// gets a mark; when it becomes active within the mark's life its Properties window opens once.
// Downloads that start without the user (queues, the scheduler, "start all") appear with no mark.
//
// A burst of downloads (a browser batch of hundreds, a resumed selection of dozens) must not open
// a window each: at most MAX_OPENS windows open within any MARK_MS span, and marks that fire beyond
// that are dropped rather than postponed, so the burst never turns into a trickle of windows later.

export const MARK_MS = 8000;
export const MAX_OPENS = 3;

export interface AutoOpenState {
  // Download id to the time (ms) its mark expires.
  marks: Map<number, number>;
  // Activity of every download at the previous list change; null before the first list.
  activity: Map<number, boolean> | null;
  // When each recent auto-open happened, for the burst budget.
  opened: number[];
}

export function newAutoOpenState(): AutoOpenState {
  return { marks: new Map(), activity: null, opened: [] };
}

export function markForOpen(state: AutoOpenState, ids: readonly number[], now: number): void {
  for (const id of ids) state.marks.set(id, now + MARK_MS);
}

// Runs on every change of the list (a new list or a progress patch) and returns the ids whose
// Properties windows open now. `ready` is false while the settings are not loaded.
//
// A progress patch (`patched`: the snapshots it replaced) keeps the list's ids, so only those
// snapshots' activity is looked at: a long history costs nothing on every progress event.
export function afterListChange(
  state: AutoOpenState,
  list: readonly DownloadSnapshot[],
  now: number,
  ready: boolean,
  patched?: readonly DownloadSnapshot[],
): number[] {
  const earlier = state.activity;
  let activity: Map<number, boolean>;
  if (earlier && patched) {
    activity = earlier;
    for (const d of patched) if (activity.has(d.id)) activity.set(d.id, isActive(d.status));
  } else {
    activity = new Map(list.map((d) => [d.id, isActive(d.status)]));
    state.activity = activity;
    if (!earlier || !ready) return [];
    for (const d of list) if (!earlier.has(d.id)) state.marks.set(d.id, now + MARK_MS);
  }
  if (!ready) return [];

  state.opened = state.opened.filter((at) => at > now - MARK_MS);
  const open: number[] = [];
  for (const [id, expiry] of state.marks) {
    if (expiry < now) {
      state.marks.delete(id);
    } else if (activity.get(id)) {
      state.marks.delete(id);
      if (state.opened.length < MAX_OPENS) {
        state.opened.push(now);
        open.push(id);
      }
    }
  }
  return open;
}
