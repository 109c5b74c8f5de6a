import { isActive, type DownloadSnapshot } from "../../backend/types";
import {
  formatDuration,
  formatSize,
  formatSpeed,
  localizeDigits,
  partSeparator,
  percentDone,
  statusText,
  translate,
} from "../../i18n";

// The texts and figures a table row derives from its snapshot.

// The text after the last dot, at most four characters, upper case; empty without a dot.
export function extensionBadge(fileName: string): string {
  const dot = fileName.lastIndexOf(".");
  return dot < 0 ? "" : fileName.slice(dot + 1, dot + 5).toUpperCase();
}

// The host of the address the download ended at, without a leading "www."; empty when the address
// cannot be parsed.
export function hostOf(d: Pick<DownloadSnapshot, "url" | "final_url">): string {
  try {
    return new URL(d.final_url || d.url).hostname.replace(/^www\./, "");
  } catch {
    return "";
  }
}

export function rowPercent(d: DownloadSnapshot): number {
  return d.status === "completed" ? 100 : percentDone(d);
}

function downloadedOrUnknown(d: DownloadSnapshot): string {
  return formatSize(d.downloaded > 0 ? d.downloaded : undefined);
}

// A size text is one figure, or two joined by a separator ("4.20 MB / 48.20 MB", "4.20 MB of
// 48.20 MB"): the parts, with each figure apart from its separator, so the figures can be isolated
// from each other (in right-to-left text the bidirectional rules would otherwise pull a figure's
// digits away from its unit).
export type SizeParts = { figure: string } | { first: string; between: string; second: string };

export function sizeText(d: DownloadSnapshot): SizeParts {
  if (d.status === "completed") return { figure: formatSize(d.size) };
  if (d.size !== null) return { first: formatSize(d.downloaded), between: " / ", second: formatSize(d.size) };
  return { figure: downloadedOrUnknown(d) };
}

export function totalSizeText(d: DownloadSnapshot): string {
  if (d.size !== null) return formatSize(d.size);
  return downloadedOrUnknown(d);
}

export function doneOfTotal(d: DownloadSnapshot): SizeParts {
  if (d.size === null) return { figure: downloadedOrUnknown(d) };
  const done = formatSize(d.status === "completed" ? d.size : d.downloaded);
  // The text's own order of the two figures, which differs between languages.
  const marked = translate("x_of_y", { done: "\u0000done\u0000", total: "\u0000total\u0000" }).split("\u0000");
  const [before, firstName, between, secondName, after] = marked;
  const figure = (name: string) => (name === "done" ? done : formatSize(d.size));
  if (marked.length !== 5 || before || after) return { figure: translate("x_of_y", { done, total: formatSize(d.size) }) };
  return { first: figure(firstName), between, second: figure(secondName) };
}

// Only these draw one bar piece per byte range.
export function isSegmented(d: DownloadSnapshot): boolean {
  return d.size !== null && d.size !== 0 && d.segments.length > 1 && d.status !== "completed";
}

export function statusAttribute(d: DownloadSnapshot): string {
  return isActive(d.status) ? "downloading" : d.status;
}

// A speed of nothing in a given unit ("0 B/s", "0 KB/s"), in the page's language.
export function zeroSpeed(unit: "u_b" | "u_kb" = "u_b"): string {
  return `${localizeDigits(0)} ${translate(unit)}${translate("per_sec")}`;
}

// The status label's parts: a main part (after an icon for paused and waiting rows), a sub part (a
// running row's speed, what holds it up, or when it tries again) and the reason (the error text of
// a failed row, of a row waiting to try again, and of a queued row whose last try failed). The
// reason follows the sub part in the room left beside it; it is the label's tooltip too, so it may
// be cut short and takes no room of its own.
export interface StatusLabelParts {
  icon?: "paused" | "queued";
  main: string;
  sub?: string;
  reason?: string;
  error: boolean;
}

// The words of a running row that waits to try again: how soon, when the engine says so.
export function retryNote(d: DownloadSnapshot): string {
  const next = d.retry_in ?? null;
  return next === null ? translate("reconnecting") : translate("retry_next", { time: formatDuration(next) });
}

// The reason as the label shows it: after a sub part, set off from it by the language's separator.
export function reasonText(parts: StatusLabelParts): string | undefined {
  if (!parts.reason) return undefined;
  return parts.sub ? `${partSeparator().trimStart()}${parts.reason}` : parts.reason;
}

export function statusLabel(d: DownloadSnapshot): StatusLabelParts {
  const known = d.size !== null;
  const pct = `${localizeDigits(rowPercent(d))}%`;
  switch (d.status) {
    case "completed":
      return { main: statusText("completed"), error: false };
    case "failed":
      return { main: statusText("failed"), reason: d.error ?? undefined, error: true };
    case "paused":
      return { icon: "paused", main: known ? statusText("paused") + partSeparator() + pct : statusText("paused"), error: false };
    case "queued": {
      const main = d.queue_id === null ? translate("waiting_slot") : statusText("queued");
      // Queued again by its queue after a failure: what went wrong last time.
      return { icon: "queued", main, reason: d.error ?? undefined, error: false };
    }
    default:
      if (d.status === "retrying") {
        return { main: known ? pct : statusText(d.status), sub: retryNote(d), reason: d.retry_error ?? undefined, error: false };
      }
      // A running download held up by something outside it says what (its list cannot be saved,
      // so it makes no file yet); the engine clears the text once it goes on.
      if (d.error) return { main: known ? pct : statusText(d.status), sub: d.error, error: true };
      return { main: known ? pct : statusText(d.status), sub: formatSpeed(d.speed) || undefined, error: false };
  }
}

export function timeLeft(d: DownloadSnapshot): string {
  if (d.status === "completed") return formatDuration(0);
  return formatDuration(d.eta) || (d.speed > 0 ? "" : "—");
}
