import { isActive, type DownloadSnapshot, type DownloadStatus } from "../../backend/types";
import { formatDate, formatDuration, formatSize, formatSpeed, localizeDigits, statusText, translate } from "../../i18n";
import { sizeText, statusLabel, timeLeft, type SizeParts, type StatusLabelParts } from "./rowText";

// How wide the size, status, time and date columns are: as wide as the texts they show need, so the
// name, which a user reads first, gets the rest.
//
// A column's need is found from the shapes of its texts, not from every row's text: a shape is a
// text with each digit written as a zero, and the table draws these columns with figures of one
// width (tabular figures), so rows whose texts differ only in their digits share one shape and
// one measurement. A running row's figures change at every progress event; its shapes are the
// widest its texts can take while it runs (every unit of its sizes and speed, every form of its time
// left), so the columns keep their width from one event to the next. The shapes of all rows are
// tallied as the list changes, each row's once per snapshot: a progress event looks again only at
// the rows it replaced. ColumnProbe draws each shape once, unseen, and measures it.

export type FitColumn = "size" | "status" | "time" | "date";
export const FIT_COLUMNS: readonly FitColumn[] = ["size", "status", "time", "date"];

// A failed row's sub part, the server's error text, may end in an ellipsis (it is the label's
// tooltip), so it takes no room of its own. A running or paused row shows its progress bar under
// the label, which keeps the width the look gives it.
export type StatusShape = Omit<StatusLabelParts, "error"> & { live: boolean; bar: boolean };

export interface ColumnShapes {
  size: readonly SizeParts[];
  status: readonly StatusShape[];
  time: readonly string[];
  date: readonly string[];
}

export const NO_SHAPES: ColumnShapes = { size: [], status: [], time: [], date: [] };

export function digitsAsZero(text: string): string {
  return text.replace(/[0-9]/g, "0").replace(/[\u06f0-\u06f9]/g, "\u06f0");
}

const UNITS = 5;
const ACTIVE: readonly DownloadStatus[] = ["connecting", "downloading", "retrying"];

function unitOf(bytes: number): number {
  let unit = 0;
  for (let value = bytes; value >= 1024 && unit < UNITS - 1; value /= 1024) unit += 1;
  return unit;
}

// The widest figure of each unit up to `last`: "1023 B", "99.99 KB", ...
function widestSizes(last: number): string[] {
  return Array.from({ length: last + 1 }, (_, unit) => formatSize(unit === 0 ? 1023 : 99.99 * 1024 ** unit));
}

// The widest speeds: B/s to GB/s.
function widestSpeeds(): string[] {
  return Array.from({ length: 4 }, (_, unit) => formatSpeed(unit === 0 ? 1023 : 99.99 * 1024 ** unit));
}

// Every form a running row's time left takes: seconds, minutes, hours, and days as many as its own.
function widestTimes(eta: number | null): string[] {
  const times = [formatDuration(59), formatDuration(3599), formatDuration(86399), "—"];
  if (eta !== null && eta >= 86400) times.push(formatDuration(Math.floor(eta / 86400) * 86400 + 82800));
  return times;
}

function sizeShapes(d: DownloadSnapshot): SizeParts[] {
  if (!isActive(d.status)) return [sizeText(d)];
  if (d.size === null) return [...widestSizes(UNITS - 1), translate("unknown")].map((figure) => ({ figure }));
  const total = formatSize(d.size);
  return widestSizes(unitOf(d.size)).map((first) => ({ first, between: " / ", second: total }));
}

function statusShapes(d: DownloadSnapshot): StatusShape[] {
  if (!isActive(d.status)) {
    const { error, ...parts } = statusLabel(d);
    return [{ ...parts, sub: error ? undefined : parts.sub, live: false, bar: d.status === "paused" }];
  }
  // A running row of known size shows its percent, up to 100%; otherwise the words of its status.
  const mains = d.size !== null ? [`${localizeDigits(100)}%`] : ACTIVE.map(statusText);
  const subs = [undefined, translate("reconnecting"), ...widestSpeeds()];
  return mains.flatMap((main) => subs.map((sub) => ({ main, sub, live: true, bar: true })));
}

function timeShapes(d: DownloadSnapshot): string[] {
  return isActive(d.status) ? widestTimes(d.eta) : [timeLeft(d)];
}

// The keys of a row's shapes, one text each, tagged by their column.
function rowKeys(d: DownloadSnapshot): string[] {
  const keys = new Set<string>();
  for (const parts of sizeShapes(d)) keys.add(`z${JSON.stringify(parts)}`);
  for (const shape of statusShapes(d)) keys.add(`s${JSON.stringify(shape)}`);
  for (const time of timeShapes(d)) keys.add(`t${time}`);
  keys.add(`d${formatDate(d.finished_at ?? d.created_at)}`);
  return [...new Set([...keys].map(digitsAsZero))];
}

function shapesOf(keys: Iterable<string>): ColumnShapes {
  const shapes = { size: [] as SizeParts[], status: [] as StatusShape[], time: [] as string[], date: [] as string[] };
  for (const key of keys) {
    const text = key.slice(1);
    if (key[0] === "z") shapes.size.push(JSON.parse(text) as SizeParts);
    else if (key[0] === "s") shapes.status.push(JSON.parse(text) as StatusShape);
    else if (key[0] === "t") shapes.time.push(text);
    else shapes.date.push(text);
  }
  return shapes;
}

interface Tallied {
  snapshot: DownloadSnapshot;
  keys: readonly string[];
  seen: number;
}

// The shapes of a list's rows, kept up to date as the list changes. `update` gives the same object
// for as long as the set of shapes stays the same.
export class ShapeTally {
  private rows = new Map<number, Tallied>();
  private counts = new Map<string, number>();
  private pass = 0;
  private context: string | undefined;
  private changed = true;
  private shapes: ColumnShapes = NO_SHAPES;

  // `context` names what the texts depend on besides the rows (the language, the current day); a
  // new one takes every row's shapes anew.
  update(rows: readonly DownloadSnapshot[], context: string): ColumnShapes {
    if (context !== this.context) {
      this.context = context;
      this.rows.clear();
      this.counts.clear();
      this.changed = true;
    }
    const pass = ++this.pass;
    for (const d of rows) {
      const known = this.rows.get(d.id);
      if (known?.snapshot === d) {
        known.seen = pass;
        continue;
      }
      // The new keys are counted before the old ones are given up, so a row whose shapes stay
      // changes no count to or from nothing.
      const keys = rowKeys(d);
      this.count(keys, 1);
      if (known) this.count(known.keys, -1);
      this.rows.set(d.id, { snapshot: d, keys, seen: pass });
    }
    if (this.rows.size !== rows.length) {
      for (const [id, row] of this.rows) {
        if (row.seen === pass) continue;
        this.count(row.keys, -1);
        this.rows.delete(id);
      }
    }
    if (this.changed) {
      this.changed = false;
      this.shapes = shapesOf(this.counts.keys());
    }
    return this.shapes;
  }

  private count(keys: readonly string[], step: 1 | -1) {
    for (const key of keys) {
      const n = (this.counts.get(key) ?? 0) + step;
      // A shape that comes or goes changes the set.
      if (n === (step > 0 ? 1 : 0)) this.changed = true;
      if (n > 0) this.counts.set(key, n);
      else this.counts.delete(key);
    }
  }
}

// What a column needs, in CSS pixels with its padding: `pref` with every text on one line, `min`
// with a status label or a header on two lines where it has words to break at.
export interface ColumnNeed {
  pref: number;
  min: number;
}

export type ColumnNeeds = Record<FitColumn, ColumnNeed>;

// The order in which columns that are on two lines get one line again when there is room.
const ONE_LINE_ORDER: readonly FitColumn[] = ["status", "date", "time", "size"];

// The widths of the shown columns, out of `room`: what the name and these columns share (the table
// less the check box and any other column a look shows at a fixed width). Every column gets its
// one-line width while the name keeps `nameRoom`; short of that, every column takes its two-line
// width, and then those that the name can spare get one line again, the status label first.
export function fitWidths(
  needs: ColumnNeeds,
  shown: readonly FitColumn[],
  room: number,
  nameRoom: number,
): Partial<Record<FitColumn, number>> {
  const widths: Partial<Record<FitColumn, number>> = {};
  let name = room;
  for (const c of shown) {
    widths[c] = needs[c].pref;
    name -= needs[c].pref;
  }
  if (name >= nameRoom) return widths;
  name = room;
  for (const c of shown) {
    widths[c] = needs[c].min;
    name -= needs[c].min;
  }
  for (const c of ONE_LINE_ORDER) {
    if (!shown.includes(c)) continue;
    const more = needs[c].pref - needs[c].min;
    if (more > 0 && name - more >= nameRoom) {
      widths[c] = needs[c].pref;
      name -= more;
    }
  }
  return widths;
}
