import { describe, expect, it } from "vitest";
import { statusText } from "../../../src/i18n";
import { statusLabel } from "../../../src/views/table/rowText";
import { snapshot } from "../../support/fixtures";

describe("a running row's status label", () => {
  it("says what holds the download up while the engine says so, and its speed otherwise", () => {
    const why = "cannot save the download list: the disk is full";
    const cases = [
      { status: "connecting" as const, size: null, main: statusText("connecting") },
      { status: "downloading" as const, size: 1000, main: "25%" },
    ];
    for (const c of cases) {
      const held = snapshot({ id: 1, status: c.status, size: c.size, downloaded: 250, error: why });
      expect(statusLabel(held)).toEqual({ main: c.main, sub: why, error: true });
      const going = { ...held, error: null, speed: 2048 };
      expect(statusLabel(going).error).toBe(false);
      expect(statusLabel(going).sub).not.toBe(why);
    }
  });
});
