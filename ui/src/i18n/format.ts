import type { DownloadSnapshot, DownloadStatus } from "../backend/types";
import type { TextKey } from "./en";
import { currentLanguage, isRtl, localeTag } from "./language";
import { localizeDigits, translate } from "./translate";

// Stored category names never change with the language; only these eight have display texts.
const categoryKeys: Readonly<Record<string, TextKey>> = {
  General: "general",
  Musics: "cat_musics",
  Compressed: "cat_compressed",
  Videos: "cat_videos",
  Programs: "cat_programs",
  Documents: "cat_documents",
  APKs: "cat_apks",
  Images: "cat_images",
};

const statusKeys: Readonly<Record<DownloadStatus, TextKey>> = {
  queued: "st_queued",
  paused: "st_paused",
  connecting: "st_connecting",
  downloading: "st_downloading",
  retrying: "st_retrying",
  completed: "st_completed",
  failed: "st_failed",
};

const sizeUnits: readonly TextKey[] = ["u_b", "u_kb", "u_mb", "u_gb", "u_tb"];

export function categoryLabel(name: string): string {
  return Object.hasOwn(categoryKeys, name) ? translate(categoryKeys[name]) : name;
}

export function statusText(status: DownloadStatus): string {
  return translate(statusKeys[status]);
}

// Base 1024, at most TB. Bytes are whole; larger units get `decimals` below 100 and none from 100
// up, the test made before rounding (102399 gives "100.00 KB").
export function formatSize(bytes?: number | null, decimals = 2): string {
  if (bytes === undefined || bytes === null) return translate("unknown");
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < sizeUnits.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const number =
    unit === 0 ? String(Math.round(value)) : value.toFixed(value < 100 ? decimals : 0);
  return `${localizeDigits(number)} ${translate(sizeUnits[unit])}`;
}

// Empty for no speed, so callers can show their own placeholder.
export function formatSpeed(bytesPerSecond?: number | null): string {
  if (!bytesPerSecond || bytesPerSecond <= 0) return "";
  return formatSize(bytesPerSecond) + translate("per_sec");
}

function part(count: number, unit: TextKey): string {
  return `${localizeDigits(count)} ${translate(unit)}`;
}

// The largest unit and the next one below it: "45 Sec", "1 Min 0 Sec", "2 Hr 5 Min", "3 Day 4 Hr".
export function formatDuration(seconds?: number | null): string {
  if (seconds === undefined || seconds === null || !Number.isFinite(seconds)) return "";
  const total = Math.floor(seconds);
  if (total < 60) return part(total, "sec");
  const minutes = Math.floor(total / 60);
  if (minutes < 60) return `${part(minutes, "min")} ${part(total % 60, "sec")}`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${part(hours, "hr")} ${part(minutes % 60, "min")}`;
  return `${part(Math.floor(hours / 24), "day")} ${part(hours % 24, "hr")}`;
}

export function percentDone(download: Pick<DownloadSnapshot, "size" | "downloaded" | "status">): number {
  const { size, downloaded, status } = download;
  if (size) return Math.min(100, Math.floor((downloaded / size) * 100));
  return status === "completed" ? 100 : 0;
}

function parseTimestamp(timestamp?: string | null): Date | undefined {
  if (!timestamp) return undefined;
  const date = new Date(timestamp);
  return Number.isNaN(date.getTime()) ? undefined : date;
}

function sameLocalDay(a: Date, b: Date): boolean {
  return (
    a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate()
  );
}

function twoDigits(n: number): string {
  return String(n).padStart(2, "0");
}

// Made once each, when first needed: a formatter is costly to build (the Persian one, some 10 ms
// of every start's script even in English) and the table writes a date on every row.
let persianDate: Intl.DateTimeFormat | undefined;
const dateTimeFormats = new Map<string, Intl.DateTimeFormat>();

function dateTimeFormat(tag: string): Intl.DateTimeFormat {
  let format = dateTimeFormats.get(tag);
  if (!format) {
    // The fields toLocaleString shows by default.
    format = new Intl.DateTimeFormat(tag, {
      year: "numeric",
      month: "numeric",
      day: "numeric",
      hour: "numeric",
      minute: "numeric",
      second: "numeric",
    });
    dateTimeFormats.set(tag, format);
  }
  return format;
}

// "Today" for the current local day; otherwise the Persian solar date in Persian and
// year/month/day of the local calendar in English.
export function formatDate(timestamp?: string | null): string {
  const date = parseTimestamp(timestamp);
  if (!date) return "";
  if (sameLocalDay(date, new Date())) return translate("today");
  if (currentLanguage() === "fa") return (persianDate ??= new Intl.DateTimeFormat("fa-IR")).format(date);
  return `${date.getFullYear()}/${twoDigits(date.getMonth() + 1)}/${twoDigits(date.getDate())}`;
}

export function formatDateTime(timestamp?: string | null): string {
  const date = parseTimestamp(timestamp);
  return date ? dateTimeFormat(localeTag()).format(date) : "";
}

// The mark between the parts of one line: "Paused · 45%", "Size: 1.50 MB · Resumable". English
// takes the mark the line asks for; Persian takes its comma, since a middle dot or a bullet beside
// Persian digits reads as a zero ("۱۶ · اتصال" as "۱۶۰").
export function partSeparator(mark: "·" | "•" = "·"): string {
  return currentLanguage() === "fa" ? "، " : ` ${mark} `;
}

// A version is an identifier and is written as the program, its web site and its files write it:
// Latin digits and points. In Persian digits only its first point would turn into the decimal
// separator ("۰٫۸.۱"), which reads as a fraction with a stray point. In right-to-left text it is
// isolated as one left-to-right run, so its parts keep their order around the words beside it.
export function versionText(version: string): string {
  return isRtl() ? `\u2066${version}\u2069` : version;
}
