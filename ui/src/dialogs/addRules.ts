import type { AddOptions, Settings, StreamVariant } from "../backend/types";
import { formatSize, joinPath, localizeDigits, partSeparator, translate } from "../i18n";

// The Add dialog's rules that do not depend on the dialog's state, kept apart so they can be read
// (and tested) on their own.

// An address worth probing and adding: http:// or https:// (any letter case) followed by at least
// one character that is not white space. Everything else about it is the engine's to judge.
export function isValidAddress(text: string): boolean {
  return /^https?:\/\/\S/i.test(text.trim());
}

// A sub-folder that would leave the download folder: absolute (a drive letter with ":" and a slash
// or backslash, or a leading slash or backslash) or with a ".." part. The engine refuses to save
// one and never saves a download there (a settings file written by hand may still hold one).
function leavesDownloadFolder(folder: string): boolean {
  return /^[A-Za-z]:[\\/]/.test(folder) || /^[\\/]/.test(folder) || folder.split(/[\\/]/).includes("..");
}

// The folder a download of this category is saved in, as the engine would choose it.
export function saveDirFor(settings: Settings, category: string): string {
  const found = settings.categories.find((c) => c.name === category);
  if (!found || !found.sub_dir || leavesDownloadFolder(found.sub_dir)) return settings.download_dir;
  if (!settings.organize_by_category) return settings.download_dir;
  return joinPath(settings.download_dir, found.sub_dir);
}

// One stream quality as the quality list names it: "1080p · 5.0 Mb/s · ≈ 1.00 GB".
export function variantLabel(variant: StreamVariant): string {
  const parts: string[] = [];
  const x = variant.resolution?.indexOf("x") ?? -1;
  const height = variant.resolution && x >= 0 ? variant.resolution.slice(x + 1) : "";
  if (height) parts.push(`${localizeDigits(height)}p`);
  else if (variant.audio_only) parts.push(translate("quality_audio_only"));
  if (variant.bandwidth) {
    const mbps = variant.bandwidth / 1_000_000;
    parts.push(`${localizeDigits(mbps.toFixed(variant.bandwidth >= 10_000_000 ? 0 : 1))} Mb/s`);
  }
  if (variant.size !== null && variant.size !== undefined) parts.push(`≈ ${formatSize(variant.size)}`);
  if (variant.video_only) parts.push(translate("quality_video_only"));
  return parts.join(partSeparator());
}

// The file card's badge: the text after the last "." (the whole name without one), at most four
// characters, upper case.
export function extensionBadge(fileName: string): string {
  const dot = fileName.lastIndexOf(".");
  return (dot >= 0 ? fileName.slice(dot + 1) : fileName).slice(0, 4).toUpperCase();
}

// What the dialog hands to add_download. Values that do not belong to the address being added are
// not part of `form`: the dialog leaves them out before it gets here.
export interface AddForm {
  address: string;
  fileName: string;
  saveDir: string;
  // null: none chosen for this address; the engine chooses by its rules.
  category: string | null;
  queueId: number;
  connections: number;
  description: string;
  // The chosen quality of a stream probed at this address, or null.
  variant: string | null;
  referrer: string | null | undefined;
  headers: [string, string][] | null | undefined;
}

export function addOptions(form: AddForm, settings: Settings, start: boolean): AddOptions {
  const options: AddOptions = { url: form.address.trim() };
  if (form.fileName) options.file_name = form.fileName;
  if (form.saveDir) options.save_dir = form.saveDir;
  options.category = form.category;
  options.queue_id = start ? null : form.queueId;
  options.start = start;
  options.max_connections = form.connections !== settings.max_connections ? form.connections : null;
  options.referrer = form.referrer ?? null;
  options.headers = form.headers ?? [];
  options.description = form.description ? form.description : null;
  options.variant = form.variant;
  return options;
}
