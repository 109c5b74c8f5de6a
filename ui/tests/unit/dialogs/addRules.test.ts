import { afterEach, describe, expect, it } from "vitest";
import type { StreamVariant } from "../../../src/backend/types";
import { addOptions, extensionBadge, isValidAddress, saveDirFor, variantLabel, type AddForm } from "../../../src/dialogs/addRules";
import { setLanguage } from "../../../src/i18n/language";
import { defaultSettings } from "../../support/fixtures";

afterEach(() => setLanguage("en"));

describe("addresses worth probing", () => {
  it.each([
    ["https://example.test/a.zip", true],
    ["  HTTP://example.test/a.zip \n", true],
    ["https://x", true],
    ["https://", false],
    ["https:// spaced", false],
    ["ftp://example.test/a.zip", false],
    ["example.test/a.zip", false],
    ["plain words", false],
    ["", false],
  ])("%j is valid: %s", (text, valid) => {
    expect(isValidAddress(text)).toBe(valid);
  });
});

describe("the folder a category uses", () => {
  const settings = defaultSettings({
    download_dir: "D:\\Down",
    categories: [
      { name: "Videos", icon: "video", extensions: [], sites: [], sub_dir: "Videos", builtin: true },
      { name: "Empty", icon: "folder", extensions: [], sites: [], sub_dir: "", builtin: false },
      { name: "Drive", icon: "folder", extensions: [], sites: [], sub_dir: "E:\\Media", builtin: false },
      { name: "Slashed", icon: "folder", extensions: [], sites: [], sub_dir: "e:/media", builtin: false },
      { name: "Root", icon: "folder", extensions: [], sites: [], sub_dir: "/srv/files", builtin: false },
      { name: "Relative", icon: "folder", extensions: [], sites: [], sub_dir: "C:relative", builtin: false },
      { name: "Climbs", icon: "folder", extensions: [], sites: [], sub_dir: "..\\..\\Windows", builtin: false },
    ],
  });
  it.each([
    ["Videos", true, "D:\\Down\\Videos"],
    ["Videos", false, "D:\\Down"],
    ["General", true, "D:\\Down"],
    ["Empty", true, "D:\\Down"],
    // A folder outside the download folder (only a settings file written by hand holds one) is
    // never used: the engine saves such a download in the download folder itself.
    ["Drive", true, "D:\\Down"],
    ["Drive", false, "D:\\Down"],
    ["Slashed", true, "D:\\Down"],
    ["Root", true, "D:\\Down"],
    ["Climbs", true, "D:\\Down"],
    ["Relative", true, "D:\\Down\\C:relative"],
  ])("%s with sorting %s goes to %s", (category, organize, folder) => {
    expect(saveDirFor({ ...settings, organize_by_category: organize }, category)).toBe(folder);
  });

  it("joins a folder written with slashes by a slash", () => {
    expect(saveDirFor({ ...settings, download_dir: "/home/me/Down/" }, "Videos")).toBe("/home/me/Down/Videos");
  });
});

const variant = (patch: Partial<StreamVariant>): StreamVariant => ({
  url: "https://v.test/q.m3u8",
  bandwidth: null,
  resolution: null,
  codecs: null,
  video_only: false,
  audio_only: false,
  size: null,
  ...patch,
});

describe("quality labels", () => {
  it.each([
    ["height, bandwidth below 10 Mb/s, size", { resolution: "1920x1080", bandwidth: 5_000_000, size: 1073741824 }, "1080p · 5.0 Mb/s · ≈ 1.00 GB"],
    ["no decimals from 10 Mb/s, no sound", { resolution: "1280x720", bandwidth: 12_500_000, video_only: true }, "720p · 13 Mb/s · no sound"],
    ["sound only without a height", { audio_only: true, bandwidth: 100_000 }, "sound only · 0.1 Mb/s"],
    ["a height wins over sound only", { resolution: "640x360", audio_only: true }, "360p"],
    ["bandwidth 0 is left out", { resolution: "1x2", bandwidth: 0 }, "2p"],
    ["a resolution without x has no height", { resolution: "720", bandwidth: 2_000_000 }, "2.0 Mb/s"],
    ["nothing known", {}, ""],
  ])("%s", (_, patch, label) => {
    expect(variantLabel(variant(patch))).toBe(label);
  });

  it("writes Persian digits and keeps p and Mb/s", () => {
    setLanguage("fa");
    expect(variantLabel(variant({ resolution: "1920x1080", bandwidth: 5_000_000, audio_only: false }))).toBe("۱۰۸۰p، ۵٫۰ Mb/s");
    expect(variantLabel(variant({ audio_only: true }))).toBe("فقط صدا");
  });
});

describe("the file card's badge", () => {
  it.each([
    ["archive.tar.gz", "GZ"],
    ["movie.mpeg4", "MPEG"],
    ["README", "READ"],
    ["a.", ""],
    [".bashrc", "BASH"],
  ])("%s shows %j", (name, badge) => {
    expect(extensionBadge(name)).toBe(badge);
  });
});

describe("what add_download gets", () => {
  const settings = defaultSettings({ max_connections: 16 });
  const form: AddForm = {
    address: "  https://example.test/a.zip ",
    fileName: "",
    saveDir: "",
    category: null,
    queueId: 2,
    connections: 16,
    description: "",
    variant: null,
    referrer: undefined,
    headers: undefined,
  };

  it("leaves out an empty file name and folder and sends nulls for the rest", () => {
    expect(addOptions(form, settings, true)).toEqual({
      url: "https://example.test/a.zip",
      category: null,
      queue_id: null,
      start: true,
      max_connections: null,
      referrer: null,
      headers: [],
      description: null,
      variant: null,
    });
  });

  it("sends every value that was chosen, and the queue only for later", () => {
    const full: AddForm = {
      ...form,
      fileName: "b.zip",
      saveDir: "D:\\Down",
      category: "Compressed",
      connections: 4,
      description: "for later",
      variant: "https://v.test/720.m3u8",
      referrer: "https://page.test/",
      headers: [["Cookie", "a=1"]],
    };
    expect(addOptions(full, settings, false)).toEqual({
      url: "https://example.test/a.zip",
      file_name: "b.zip",
      save_dir: "D:\\Down",
      category: "Compressed",
      queue_id: 2,
      start: false,
      max_connections: 4,
      referrer: "https://page.test/",
      headers: [["Cookie", "a=1"]],
      description: "for later",
      variant: "https://v.test/720.m3u8",
    });
  });
});
