import type { DownloadSnapshot, ListChanges } from "../backend/types";
import type { Replacement } from "./listTotals";

// A list read, applied to the list the window has. While a burst of links completes the list is
// read four times a second, each time every record anew; most of them did not change. So a record
// equal to the one the window has is replaced by that one, and its row, whose record keeps its
// identity, is not drawn again. When the read names the same downloads in the same order (only
// records changed, none came or went), it is a patch: the records that changed, with what they
// replace, so the window brings what it derived up to date from them alone.

export interface MergedRead {
  to: DownloadSnapshot[];
  // Present when the read is a patch of `from`; empty when nothing changed.
  replaced?: Replacement[];
}

export function mergeRead(
  from: readonly DownloadSnapshot[],
  positions: ReadonlyMap<number, number>,
  fresh: readonly DownloadSnapshot[],
): MergedRead {
  let sameOrder = fresh.length === from.length;
  const to = fresh.map((d, i) => {
    const at = positions.get(d.id);
    if (at !== i) sameOrder = false;
    const old = at === undefined ? undefined : from[at];
    return old !== undefined && sameJson(old, d) ? old : d;
  });
  if (!sameOrder) return { to };
  const replaced: Replacement[] = [];
  to.forEach((d, i) => {
    if (d !== from[i]) replaced.push([from[i], d]);
  });
  return { to, replaced };
}

// What changed since the window's last read (`list_changes`), applied to the list it has. Most
// answers while a burst runs change a few records in place: a patch, as above. Downloads that came
// or went make a new list, in the native side's order (ascending ids), that keeps every record
// that did not change; a whole answer is read as a whole list.
export function applyChanges(
  from: readonly DownloadSnapshot[],
  positions: ReadonlyMap<number, number>,
  changes: ListChanges,
): MergedRead {
  if (changes.whole) return mergeRead(from, positions, changes.changed);
  const gone = new Set(changes.removed.filter((id) => positions.has(id)));
  const keep = (d: DownloadSnapshot) => {
    const at = positions.get(d.id);
    const old = at === undefined ? undefined : from[at];
    return old !== undefined && sameJson(old, d) ? old : d;
  };
  const added = changes.changed.filter((d) => !positions.has(d.id));
  if (!gone.size && !added.length) {
    const to = from.slice();
    const replaced: Replacement[] = [];
    for (const d of changes.changed) {
      const at = positions.get(d.id)!;
      const kept = keep(d);
      if (kept === to[at]) continue;
      replaced.push([to[at], kept]);
      to[at] = kept;
    }
    return { to, replaced };
  }
  const byId = new Map(changes.changed.map((d) => [d.id, d]));
  const to: DownloadSnapshot[] = [];
  for (const d of from) {
    if (gone.has(d.id)) continue;
    const fresh = byId.get(d.id);
    to.push(fresh ? keep(fresh) : d);
  }
  // New downloads have the highest ids, and come last, unless ids were given out of order.
  to.push(...added);
  if (to.some((d, i) => i > 0 && to[i - 1].id > d.id)) to.sort((a, b) => a.id - b.id);
  return { to };
}

// Whether two values read from JSON are the same.
export function sameJson(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a)) {
    return Array.isArray(b) && a.length === b.length && a.every((v, i) => sameJson(v, b[i]));
  }
  if (Array.isArray(b)) return false;
  const x = a as Record<string, unknown>;
  const y = b as Record<string, unknown>;
  const keys = Object.keys(x);
  return keys.length === Object.keys(y).length && keys.every((k) => Object.hasOwn(y, k) && sameJson(x[k], y[k]));
}
