// Reading what the user typed into number, time and date fields. Persian and Arabic-Indic digits
// count as the digits they stand for, so a field reads the same whatever keyboard typed it.

const DIGIT_BLOCKS = [0x06f0, 0x0660];

export function latinDigits(text: string): string {
  return text.replace(/[\u06f0-\u06f9\u0660-\u0669]/g, (digit) => {
    const code = digit.charCodeAt(0);
    const block = DIGIT_BLOCKS.find((start) => code >= start && code <= start + 9)!;
    return String(code - block);
  });
}

// A whole number within [min, max]: the typed number rounded and clamped. Text that is not a number
// counts as 0 and so becomes the lower bound when 0 lies below it.
export function wholeNumberIn(text: string, min: number, max: number): number {
  const typed = Number(latinDigits(text).trim());
  const value = Number.isFinite(typed) ? Math.round(typed) : 0;
  return Math.min(max, Math.max(min, value));
}

// A time of day as the scheduler stores it: 24-hour "HH:MM". "9:30", "09:30" and "0930" all read
// as "09:30". Returns null for an empty entry and undefined for text that is no such time.
export function timeOfDay(text: string): string | null | undefined {
  const entry = latinDigits(text).trim();
  if (entry === "") return null;
  const match = /^(\d{1,2}):?(\d{2})$/.exec(entry);
  if (!match) return undefined;
  const hours = Number(match[1]);
  const minutes = Number(match[2]);
  if (hours > 23 || minutes > 59) return undefined;
  return `${String(hours).padStart(2, "0")}:${match[2]}`;
}

// A calendar day as the scheduler stores it: "YYYY-MM-DD". Month and day may be written with one
// digit, and "/" or "." may stand for "-". Returns null for an empty entry and undefined for text
// that names no real day (the 30th of February, month 13).
export function calendarDay(text: string): string | null | undefined {
  const entry = latinDigits(text).trim();
  if (entry === "") return null;
  const match = /^(\d{4})[-/.](\d{1,2})[-/.](\d{1,2})$/.exec(entry);
  if (!match) return undefined;
  const [year, month, day] = [Number(match[1]), Number(match[2]), Number(match[3])];
  const date = new Date(Date.UTC(year, month - 1, day));
  if (date.getUTCFullYear() !== year || date.getUTCMonth() !== month - 1 || date.getUTCDate() !== day) {
    return undefined;
  }
  return `${match[1]}-${String(month).padStart(2, "0")}-${String(day).padStart(2, "0")}`;
}
