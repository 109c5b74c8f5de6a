import { describe, expect, it } from "vitest";
import { calendarDay, latinDigits, timeOfDay, wholeNumberIn } from "../../../src/components/entryText";

describe("number entries", () => {
  it.each([
    ["2048", 64, 65536, 2048],
    ["2", 64, 65536, 64],
    ["", 1, 64, 1],
    ["abc", 5, 600, 5],
    ["99999", 1, 64, 64],
    ["-3", 1, 64, 1],
    ["7.6", 1, 64, 8],
    [" 12 ", 0, 100, 12],
    ["۴۲", 0, 100, 42],
    ["1e3", 0, 100000, 1000],
  ])("%j within %i to %i stores %i", (text, min, max, value) => {
    expect(wholeNumberIn(text, min, max)).toBe(value);
  });
});

describe("times of day, 24-hour", () => {
  it.each([
    ["09:30", "09:30"],
    ["9:30", "09:30"],
    ["0930", "09:30"],
    ["21:05", "21:05"],
    ["00:00", "00:00"],
    ["23:59", "23:59"],
    [" 7:05 ", "07:05"],
    ["۲۱:۴۵", "21:45"],
    ["", null],
    ["  ", null],
    ["24:00", undefined],
    ["12:60", undefined],
    ["9:3", undefined],
    ["9:30 PM", undefined],
    ["9.30", undefined],
  ])("%j reads as %j", (text, value) => {
    expect(timeOfDay(text)).toBe(value);
  });
});

describe("calendar days", () => {
  it.each([
    ["2025-03-07", "2025-03-07"],
    ["2025-3-7", "2025-03-07"],
    ["2025/03/07", "2025-03-07"],
    ["2024-02-29", "2024-02-29"],
    ["۲۰۲۵-۰۱-۳۱", "2025-01-31"],
    ["", null],
    ["2025-02-29", undefined],
    ["2025-13-01", undefined],
    ["25-03-07", undefined],
    ["07.03.2025", undefined],
  ])("%j reads as %j", (text, value) => {
    expect(calendarDay(text)).toBe(value);
  });
});

it("reads Persian and Arabic-Indic digits as Latin ones", () => {
  expect(latinDigits("۰۱۲۳۴۵۶۷۸۹ ٠١٢٣٤٥٦٧٨٩ x")).toBe("0123456789 0123456789 x");
});
