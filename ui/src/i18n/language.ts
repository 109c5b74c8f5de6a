// The page-wide current language. Each window runs its own page, so each window has its own
// language, set by its root from the settings it holds.

export type LanguageId = "en" | "fa";

// In menu order; each label is written in its own language and never translated.
export const languages: readonly { id: LanguageId; label: string }[] = [
  { id: "en", label: "English" },
  { id: "fa", label: "فارسی" },
];

const rtlLanguages: ReadonlySet<string> = new Set(["fa"]);

let current: LanguageId = "en";

// "fa" selects Persian; anything else, a missing value included, selects English. The document
// root follows, so everything the style sheet lays out mirrors with `dir`. Window roots call this at
// every render: the root's attributes are written only when they change, since even a write of the
// same value is a mutation that observers of the root (the toolbar's fit) answer with a new layout.
export function setLanguage(id?: string | null): void {
  current = id === "fa" ? "fa" : "en";
  if (typeof document !== "undefined") {
    const root = document.documentElement;
    const dir = isRtl(current) ? "rtl" : "ltr";
    if (root.getAttribute("lang") !== current) root.setAttribute("lang", current);
    if (root.getAttribute("dir") !== dir) root.setAttribute("dir", dir);
  }
}

export function currentLanguage(): LanguageId {
  return current;
}

export function isRtl(id: string = current): boolean {
  return rtlLanguages.has(id);
}

// A text that comes in both languages with its record (a theme's name or description): the
// Persian one while the pages are in Persian and the record has one, else the English one.
export function inPageLanguage(fa: string, en: string): string {
  return current === "fa" && fa ? fa : en;
}

export function localeTag(): "fa-IR" | "en-US" {
  return current === "fa" ? "fa-IR" : "en-US";
}
