import { isActive, type DownloadSnapshot } from "../../backend/types";
import { formatSize, localizeDigits, percentDone, translate } from "../../i18n";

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

export function sizeText(d: DownloadSnapshot): string {
  if (d.status === "completed") return formatSize(d.size);
  if (d.size !== null) return `${formatSize(d.downloaded)} / ${formatSize(d.size)}`;
  return downloadedOrUnknown(d);
}

export function totalSizeText(d: DownloadSnapshot): string {
  if (d.size !== null) return formatSize(d.size);
  return downloadedOrUnknown(d);
}

export function doneOfTotal(d: DownloadSnapshot): string {
  if (d.size === null) return downloadedOrUnknown(d);
  const done = formatSize(d.status === "completed" ? d.size : d.downloaded);
  return translate("x_of_y", { done, total: formatSize(d.size) });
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
