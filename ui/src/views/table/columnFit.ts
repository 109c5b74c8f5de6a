import { isActive, type DownloadSnapshot, type DownloadStatus } from "../../backend/types";
import { formatDate, formatDuration, formatSize, formatSpeed, localizeDigits, statusText, translate } from "../../i18n";
import { rowPercent, sizeText, statusLabel, timeLeft, type SizeParts, type StatusLabelParts } from "./rowText";

// How wide the size, status, time and date columns are: as wide as the texts they show need, so the
// name, which a user reads first, gets the rest.
//
// A column's need is found from the shapes of its texts, not from every row's text: a shape is a
// text with each digit written as a zero, and the table draws these columns with figures of one
// width (tabular figures), so rows whose texts differ only in their digits share one shape and
// one measurement. A running row's figures change at every progress event; its shapes are the
// widest its texts can take while it runs (every unit of its sizes and speed, every form of its time
// left), so the columns keep their width from one event to the next. The rows are tallied by a
// signature of the few fields their shapes come from, found without formatting a text and once per
// snapshot; the shapes are made once per signature. A progress event looks again only at the rows
// it replaced, a sort or a filter only at signatures already found. ColumnProbe draws each shape
// once, unseen, and measures it.

export type FitColumn = "size" | "status" | "time" | "date";
export const FIT_COLUMNS: readonly FitColumn[] = ["size", "status", "time", "date"];

// A label's reason, the server's error text, may end in an ellipsis (it is the label's tooltip), so
// it takes no room of its own. A running or paused row shows its progress bar under the label,
// which keeps the width the look gives it.
export type StatusShape = Omit<StatusLabelParts, "error" | "reason"> & { live: boolean; bar: boolean };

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
    const { error: _error, reason: _reason, ...parts } = statusLabel(d);
    return [{ ...parts, live: false, bar: d.status === "paused" }];
  }
  // A running row of known size shows its percent, up to 100%; otherwise the words of its status.
  // Its sub part is its speed, or when it tries again (the engine's waits are 30 seconds at most).
  const mains = d.size !== null ? [`${localizeDigits(100)}%`] : ACTIVE.map(statusText);
  const subs = [undefined, translate("reconnecting"), translate("retry_next", { time: formatDuration(59) }), ...widestSpeeds()];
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

// The shape of a size's figure as formatSize writes it, as a number: its unit and how many
// characters its number has (its digits being all alike); -1 for no size.
function figureForm(bytes: number | null): number {
  if (bytes === null) return -1;
  let value = bytes;
  let unit = 0;
  for (; value >= 1024 && unit < UNITS - 1; unit++) value /= 1024;
  return unit * 16 + (unit === 0 ? String(Math.round(value)).length : value.toFixed(value < 100 ? 2 : 0).length);
}

// A row's shapes come from a handful of its fields; rows with the same of these have the same
// shapes, so the shapes are made once for all of them, and a row is counted by this signature,
// which costs no text formatting. It names what rowKeys reads: the shape of its date; for a
// running row, whether and in which form its size is known and how many digits its days left
// have; for another, the forms of its sizes and its percent, its status and its time left.
function signature(d: DownloadSnapshot, date: number): string {
  if (isActive(d.status)) {
    const days = d.eta !== null && d.eta >= 86400 ? String(Math.floor(d.eta / 86400)).length : 0;
    return `a ${figureForm(d.size)} ${days} ${date}`;
  }
  if (d.status === "completed") return `c ${figureForm(d.size)} ${date}`;
  const time = d.eta === null ? (d.speed > 0 ? "s" : "-") : String(d.eta);
  const size = figureForm(d.downloaded > 0 || d.size !== null ? d.downloaded : null);
  const percent = d.status === "paused" ? String(rowPercent(d)).length : "";
  const waiting = d.status === "queued" && d.queue_id === null;
  return `${d.status} ${figureForm(d.size)} ${size} ${percent} ${waiting} ${time} ${date}`;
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

interface Signed {
  rows: number;
  keys: readonly string[];
}

// The shapes of a list's rows, kept up to date as the list changes. `update` gives the same object
// for as long as the set of shapes stays the same.
export class ShapeTally {
  private context: string | undefined;
  // Each snapshot's signature, kept while the snapshot lives (a sort or a filter finds them all).
  private signed = new WeakMap<DownloadSnapshot, string>();
  // The list counted last, the rows of each signature and the keys of its shapes.
  private counted: readonly DownloadSnapshot[] = [];
  private signatures = new Map<string, Signed>();
  // The shapes of the dates met, by local day, and a number for each shape.
  private days = new Map<number, number>();
  private dateShapes = new Map<string, number>();
  private readonly at = new Date(0);
  private changed = true;
  private shapes: ColumnShapes = NO_SHAPES;

  // `context` names what the texts depend on besides the rows (the language, the current day); a
  // new one takes every row's shapes anew.
  update(rows: readonly DownloadSnapshot[], context: string): ColumnShapes {
    if (context !== this.context) {
      this.context = context;
      this.signed = new WeakMap();
      this.days.clear();
      this.dateShapes.clear();
      this.signatures.clear();
      this.changed = true;
      this.recount(rows);
    } else if (!this.patch(rows)) this.recount(rows);
    this.counted = rows;
    if (this.changed) {
      this.changed = false;
      const keys = new Set<string>();
      for (const signed of this.signatures.values()) for (const key of signed.keys) keys.add(key);
      this.shapes = shapesOf(keys);
    }
    return this.shapes;
  }

  // A progress event replaces some snapshots and keeps the order: only those are looked at. False
  // when the list is another one (rows came, went or moved).
  private patch(rows: readonly DownloadSnapshot[]): boolean {
    const was = this.counted;
    if (rows.length !== was.length) return false;
    for (let i = 0; i < rows.length; i++) if (rows[i] !== was[i] && rows[i].id !== was[i].id) return false;
    for (let i = 0; i < rows.length; i++) {
      if (rows[i] === was[i]) continue;
      // The new signature is counted before the old one is given up, so a row whose shapes stay
      // brings no signature to or from nothing.
      const before = this.signatureOf(was[i]);
      const after = this.signatureOf(rows[i]);
      if (after === before) continue;
      this.count(after, rows[i], 1);
      this.count(before, was[i], -1);
    }
    return true;
  }

  private recount(rows: readonly DownloadSnapshot[]) {
    const before = this.signatures;
    this.signatures = new Map();
    for (const d of rows) {
      const sign = this.signatureOf(d);
      const signed = this.signatures.get(sign);
      if (signed) signed.rows += 1;
      else this.signatures.set(sign, { rows: 1, keys: before.get(sign)?.keys ?? rowKeys(d) });
    }
    if (this.signatures.size !== before.size || [...this.signatures.keys()].some((sign) => !before.has(sign))) {
      this.changed = true;
    }
  }

  private signatureOf(d: DownloadSnapshot): string {
    let sign = this.signed.get(d);
    if (sign === undefined) {
      sign = signature(d, this.dateShape(d.finished_at ?? d.created_at));
      this.signed.set(d, sign);
    }
    return sign;
  }

  // A number for the shape of a timestamp's date, found once for each local day.
  private dateShape(timestamp: string): number {
    const at = this.at;
    at.setTime(Date.parse(timestamp));
    const day = (at.getFullYear() * 13 + at.getMonth()) * 32 + at.getDate();
    let shape = this.days.get(day);
    if (shape === undefined) {
      const text = digitsAsZero(formatDate(timestamp));
      shape = this.dateShapes.get(text) ?? this.dateShapes.size;
      this.dateShapes.set(text, shape);
      this.days.set(day, shape);
    }
    return shape;
  }

  private count(sign: string, d: DownloadSnapshot, step: 1 | -1) {
    const signed = this.signatures.get(sign);
    if (step > 0) {
      if (signed) signed.rows += 1;
      else {
        this.signatures.set(sign, { rows: 1, keys: rowKeys(d) });
        this.changed = true;
      }
    } else if (signed && --signed.rows === 0) {
      this.signatures.delete(sign);
      this.changed = true;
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
