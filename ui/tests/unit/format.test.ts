import { afterEach, describe, expect, it } from "vitest";
import type { DownloadStatus } from "../../src/backend/types";
import type { TextKey } from "../../src/i18n/en";
import {
  categoryLabel,
  firstLink,
  formatDate,
  formatDuration,
  formatSize,
  formatSpeed,
  joinPath,
  localizeDigits,
  partSeparator,
  percentDone,
  setLanguage,
  statusText,
  translate,
  uniqueLinks,
  versionText,
} from "../../src/i18n";

afterEach(() => setLanguage("en"));

type Case = [label: string, run: () => string | number | undefined, english: string | number | undefined, persian: string | number | undefined];

const cases: Case[] = [
  ["localizeDigits 12.5", () => localizeDigits(12.5), "12.5", "۱۲٫۵"],
  ["localizeDigits of a version", () => localizeDigits("0.8.1"), "0.8.1", "۰٫۸.۱"],
  ["localizeDigits keeps a minus and other points", () => localizeDigits("-3.14.15 a.b 7."), "-3.14.15 a.b 7.", "-۳٫۱۴٫۱۵ a.b ۷."],
  ["localizeDigits: a digit that ended a match starts none", () => localizeDigits("1.2.3"), "1.2.3", "۱٫۲.۳"],
  ["formatSize of nothing", () => formatSize(undefined), "Unknown", "نامعلوم"],
  ["formatSize 0", () => formatSize(0), "0 B", "۰ B"],
  ["formatSize 1023", () => formatSize(1023), "1023 B", "۱۰۲۳ B"],
  ["formatSize 1024", () => formatSize(1024), "1.00 KB", "۱٫۰۰ KB"],
  ["formatSize 1536", () => formatSize(1536), "1.50 KB", "۱٫۵۰ KB"],
  ["formatSize 1536, one decimal", () => formatSize(1536, 1), "1.5 KB", "۱٫۵ KB"],
  ["formatSize 102399 tests 100 before rounding", () => formatSize(102399), "100.00 KB", "۱۰۰٫۰۰ KB"],
  ["formatSize 153600", () => formatSize(153600), "150 KB", "۱۵۰ KB"],
  ["formatSize 1048575 stays in KB", () => formatSize(1048575), "1024 KB", "۱۰۲۴ KB"],
  ["formatSize 1 GiB", () => formatSize(1073741824), "1.00 GB", "۱٫۰۰ GB"],
  ["formatSize 2^51 stays in TB", () => formatSize(2 ** 51), "2048 TB", "۲۰۴۸ TB"],
  ["formatSpeed 0", () => formatSpeed(0), "", ""],
  ["formatSpeed negative", () => formatSpeed(-5), "", ""],
  ["formatSpeed 512.7", () => formatSpeed(512.7), "513 B/s", "۵۱۳ B/s"],
  ["formatSpeed 1.5 MiB", () => formatSpeed(1572864), "1.50 MB/s", "۱٫۵۰ MB/s"],
  ["formatDuration 0", () => formatDuration(0), "0 Sec", "۰ ثانیه"],
  ["formatDuration 45", () => formatDuration(45), "45 Sec", "۴۵ ثانیه"],
  ["formatDuration 60", () => formatDuration(60), "1 Min 0 Sec", "۱ دقیقه ۰ ثانیه"],
  ["formatDuration 3599", () => formatDuration(3599), "59 Min 59 Sec", "۵۹ دقیقه ۵۹ ثانیه"],
  ["formatDuration 3600", () => formatDuration(3600), "1 Hr 0 Min", "۱ ساعت ۰ دقیقه"],
  ["formatDuration 86399", () => formatDuration(86399), "23 Hr 59 Min", "۲۳ ساعت ۵۹ دقیقه"],
  ["formatDuration 86400", () => formatDuration(86400), "1 Day 0 Hr", "۱ روز ۰ ساعت"],
  ["formatDuration 3 days 4 hours", () => formatDuration(273600), "3 Day 4 Hr", "۳ روز ۴ ساعت"],
  ["formatDuration of nothing", () => formatDuration(null), "", ""],
  ["formatDuration of infinity", () => formatDuration(Infinity), "", ""],
  ["a missing key is the key", () => translate("no_such_key" as TextKey), "no_such_key", "no_such_key"],
  ["copied_links with a number", () => translate("copied_links", { n: 3 }), "Copied 3 links", "۳ پیوند کپی شد"],
  ["x_of_y keeps a text, localises a number", () => translate("x_of_y", { done: "1.5 MB", total: 4 }), "1.5 MB of 4", "1.5 MB از ۴"],
  ["n_selected without values", () => translate("n_selected"), "{n} selected", "{n} انتخاب‌شده"],
  ["n_selected with empty values", () => translate("n_selected", {}), "{n} selected", "{n} انتخاب‌شده"],
  ["a placeholder without a value stays", () => translate("browser_added_failed", { n: 2 }), "Added 2 links from the browser, {f} failed", "۲ پیوند از مرورگر افزوده شد، {f} ناموفق"],
  ["the mark between parts", () => partSeparator(), " · ", "، "],
  ["a bullet between parts", () => partSeparator("•"), " • ", "، "],
  ["a version keeps its Latin digits", () => versionText("0.8.1"), "0.8.1", "\u20660.8.1\u2069"],
  ["categoryLabel of a built-in name", () => categoryLabel("Videos"), "Videos", "ویدیوها"],
  ["categoryLabel of General", () => categoryLabel("General"), "General", "عمومی"],
  ["categoryLabel of the user's own category", () => categoryLabel("Books"), "Books", "Books"],
  ["statusText of retrying", () => statusText("retrying"), "Reconnecting…", "اتصال دوباره…"],
  ["formatDate of another day", () => formatDate(new Date(2025, 2, 7, 23, 59).toISOString()), "2025/03/07", "۱۴۰۳/۱۲/۱۷"],
  ["formatDate of now", () => formatDate(new Date().toISOString()), "Today", "امروز"],
  ["formatDate of nothing", () => formatDate(""), "", ""],
];

describe.each([
  ["en", 2],
  ["fa", 3],
] as const)("formatting in %s", (language, column) => {
  it.each(cases.map((c) => [c[0], c] as const))("%s", (_, c) => {
    setLanguage(language);
    expect(c[1]()).toBe(c[column]);
  });
});

// The words of a count follow its number: English has one form for 1 and another for every other
// count; Persian keeps the noun singular after any number.
describe("counts", () => {
  type CountCase = [key: TextKey, values: Record<string, number>, english: string, persian: string];
  const counts: CountCase[] = [
    ["n_active", { n: 0 }, "0 active downloads", "۰ دانلود فعال"],
    ["n_active", { n: 1 }, "1 active download", "۱ دانلود فعال"],
    ["n_active", { n: 2 }, "2 active downloads", "۲ دانلود فعال"],
    ["n_active", { n: 11 }, "11 active downloads", "۱۱ دانلود فعال"],
    ["n_active", { n: 21 }, "21 active downloads", "۲۱ دانلود فعال"],
    ["ins_n_active_downloads", { n: 1 }, "1 Active Download", "۱ دانلود فعال"],
    ["ins_n_items", { n: 1 }, "1 item", "۱ مورد"],
    ["ins_n_items", { n: 101 }, "101 items", "۱۰۱ مورد"],
    ["active_conns", { n: 1 }, "1 active connection", "۱ اتصال فعال"],
    ["active_conns", { n: 16 }, "16 active connections", "۱۶ اتصال فعال"],
    ["copied_links", { n: 1 }, "Copied 1 link", "۱ پیوند کپی شد"],
    ["exported", { n: 1 }, "Exported 1 link", "۱ پیوند برون‌بری شد"],
    ["exported", { n: 5 }, "Exported 5 links", "۵ پیوند برون‌بری شد"],
    ["browser_added", { n: 1 }, "Added 1 link from the browser", "۱ پیوند از مرورگر افزوده شد"],
    ["browser_added_failed", { n: 1, f: 2 }, "Added 1 link from the browser, 2 failed", "۱ پیوند از مرورگر افزوده شد، ۲ ناموفق"],
    ["browser_added_failed", { n: 3, f: 1 }, "Added 3 links from the browser, 1 failed", "۳ پیوند از مرورگر افزوده شد، ۱ ناموفق"],
    ["delete_n", { n: 1 }, "Delete 1 download?", "۱ دانلود حذف شود؟"],
    ["delete_n", { n: 4 }, "Delete 4 downloads?", "۴ دانلود حذف شود؟"],
    ["delete_files", { n: 1 }, "Also delete 1 downloaded file from disk", "۱ فایل دانلودشده از دیسک هم پاک شود"],
    ["delete_files", { n: 2 }, "Also delete 2 downloaded files from disk", "۲ فایل دانلودشده از دیسک هم پاک شود"],
  ];

  it.each(counts)("%s with %j", (key, values, english, persian) => {
    setLanguage("en");
    expect(translate(key, values)).toBe(english);
    setLanguage("fa");
    expect(translate(key, values)).toBe(persian);
  });
});

describe("language switch", () => {
  it("selects English for any id but fa", () => {
    setLanguage("fa");
    expect(translate("close")).toBe("بستن");
    setLanguage("de");
    expect(translate("close")).toBe("Close");
    setLanguage(undefined);
    expect(translate("close")).toBe("Close");
  });
});

describe("percentDone", () => {
  const d = (size: number | null, downloaded: number, status: DownloadStatus) => ({ size, downloaded, status });
  it.each([
    ["size 0, completed", d(0, 0, "completed"), 100],
    ["more downloaded than the size", d(100, 150, "downloading"), 100],
    ["unknown size while downloading", d(null, 5000, "downloading"), 0],
    ["unknown size, completed", d(null, 5000, "completed"), 100],
    ["999 of 1000 rounds down", d(1000, 999, "downloading"), 99],
  ])("%s", (_, download, percent) => {
    expect(percentDone(download)).toBe(percent);
  });
});

describe("paths and links", () => {
  it.each([
    ["C:\\Downloads", "Videos", "C:\\Downloads\\Videos"],
    ["C:\\Downloads\\", "Videos", "C:\\Downloads\\Videos"],
    ["/home/me/Downloads", "Videos", "/home/me/Downloads/Videos"],
    ["/home/me/Downloads/", "Videos", "/home/me/Downloads/Videos"],
    ["", "Videos", "Videos"],
  ])("joinPath(%s, %s)", (folder, name, joined) => {
    expect(joinPath(folder, name)).toBe(joined);
  });

  it.each([
    ["a link twice, once with a comma", "see https://a.test/x, and https://a.test/x", ["https://a.test/x,", "https://a.test/x"]],
    ["the same link in two letter cases of the scheme", "HTTP://a.test/y http://a.test/y", ["HTTP://a.test/y", "http://a.test/y"]],
    ["an exact repeat", "https://a.test/z https://a.test/z\nhttps://a.test/z", ["https://a.test/z"]],
    ["no link at all", "ftp://a.test/file and plain words", []],
    ["links end at quotes and angle brackets", `<a href="https://a.test/q?x=1">'https://b.test/r'</a>`, ["https://a.test/q?x=1", "https://b.test/r"]],
  ])("uniqueLinks: %s", (_, text, links) => {
    expect(uniqueLinks(text)).toEqual(links);
  });

  it.each([
    [undefined, undefined],
    ["", undefined],
    ["nothing here", undefined],
    ["get https://a.test/1 then https://a.test/2", "https://a.test/1"],
    ["Https://A.test/x\tmore", "Https://A.test/x"],
  ])("firstLink(%j)", (text, link) => {
    expect(firstLink(text)).toBe(link);
  });
});
