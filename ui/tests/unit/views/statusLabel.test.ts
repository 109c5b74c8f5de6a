import { afterEach, describe, expect, it } from "vitest";
import type { DownloadSnapshot } from "../../../src/backend/types";
import { setLanguage } from "../../../src/i18n";
import { reasonText, statusLabel } from "../../../src/views/table/rowText";
import { snapshot } from "../../support/fixtures";

afterEach(() => setLanguage("en"));

const busy = "server returned HTTP 503 Service Unavailable";

// The status label of the rows that wait, in both languages: the main part, the sub part, the
// reason as shown after it, and the tooltip.
describe("a row's status label", () => {
  const cases: [name: string, d: DownloadSnapshot, english: string[], persian: string[]][] = [
    [
      "waits to try again, and says why and how soon",
      snapshot({ id: 1, status: "retrying", size: 1000, downloaded: 250, retry_in: 12, retry_error: busy }),
      ["25%", "retry in 12 Sec", `· ${busy}`, busy],
      ["۲۵%", "دوباره، ۱۲ ثانیه دیگر", `، ${busy}`, busy],
    ],
    [
      "waits a minute and more",
      snapshot({ id: 2, status: "retrying", size: null, retry_in: 75, retry_error: "connection refused" }),
      ["Reconnecting…", "retry in 1 Min 15 Sec", "· connection refused", "connection refused"],
      ["اتصال دوباره…", "دوباره، ۱ دقیقه ۱۵ ثانیه دیگر", "، connection refused", "connection refused"],
    ],
    [
      "tries again any moment",
      snapshot({ id: 3, status: "retrying", size: 1000, downloaded: 0, retry_in: 0, retry_error: busy }),
      ["0%", "retry in 0 Sec", `· ${busy}`, busy],
      ["۰%", "دوباره، ۰ ثانیه دیگر", `، ${busy}`, busy],
    ],
    [
      "retries without word from the engine of when (an older record)",
      snapshot({ id: 4, status: "retrying", size: 1000, downloaded: 500 }),
      ["50%", "reconnecting…", "", ""],
      ["۵۰%", "اتصال دوباره…", "", ""],
    ],
    [
      "was queued again by its queue after a failure",
      snapshot({ id: 5, status: "queued", queue_id: 1, error: busy }),
      ["Queued", "", busy, busy],
      ["در صف", "", busy, busy],
    ],
    [
      "waits in its queue with no failure behind it",
      snapshot({ id: 6, status: "queued", queue_id: 1 }),
      ["Queued", "", "", ""],
      ["در صف", "", "", ""],
    ],
    [
      "failed",
      snapshot({ id: 7, status: "failed", error: busy }),
      ["Error", "", busy, busy],
      ["خطا", "", busy, busy],
    ],
  ];
  for (const [language, column] of [["en", 2], ["fa", 3]] as const) {
    it.each(cases)(`in ${language}: %s`, (...c) => {
      setLanguage(language);
      const parts = statusLabel(c[1]);
      expect([parts.main, parts.sub ?? "", reasonText(parts) ?? "", parts.reason ?? ""]).toEqual(c[column]);
      expect(parts.error).toBe(c[1].status === "failed");
    });
  }
});
