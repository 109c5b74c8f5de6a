import { describe, expect, it } from "vitest";
import { en } from "../../src/i18n/en";
import { persianTexts } from "../../src/i18n/fa";

const placeholders = (text: string) => [...text.matchAll(/\{[A-Za-z0-9_]+\}/g)].map((m) => m[0]).sort();

// The texts that name the product (full or short name, the theme file extension included).
const namingKeys = [
  "app_name", "website", "about", "update_none", "refresh_hint", "about_title", "update_available",
  "o_resume_start", "o_resume_hint", "o_tray", "o_conn_hint", "o_panel", "o_panel_hint", "app_short",
  "ui_theme_hint", "theme_install_file", "theme_install_hint", "theme_install_hint_phone", "q_exit",
  "tray_show", "open_browser", "folder_downloads", "folder_documents", "storage_needed", "o_system_d",
  "o_shell_menu_hint", "o_notif_blocked", "battery_ok", "battery_limited", "o_g_browser_app",
  "o_browser_icon_hint", "ob_title", "ob_text", "ob_storage", "ob_browser",
];

const fa = persianTexts();
const tables = { en, fa } as const;

describe("text tables", () => {
  it("hold the same 487 keys in the same order", () => {
    expect(Object.keys(en)).toHaveLength(487);
    expect(Object.keys(fa)).toEqual(Object.keys(en));
  });

  it("use the same placeholders for every key", () => {
    const differing = Object.keys(en).filter(
      (key) => placeholders(en[key as keyof typeof en]).join() !== placeholders(fa[key as keyof typeof fa]).join(),
    );
    expect(differing).toEqual([]);
  });

  it.each(Object.entries(tables))("%s has a text for every key", (_, table) => {
    expect(Object.entries(table).filter(([, text]) => text.trim() === "")).toEqual([]);
  });

  it("translate every text into Persian, keeping only names and units alike", () => {
    const sameInBoth = Object.keys(en).filter((key) => en[key as keyof typeof en] === fa[key as keyof typeof fa]);
    expect(sameInBoth.sort()).toEqual(
      ["app_short", "mb_s", "mbps", "p_etag", "per_sec", "u_b", "u_gb", "u_kb", "u_mb", "u_tb"].sort(),
    );
  });

  // A count's words follow its number: a text with a count has a second form for one (right after
  // it), the words of English change with the number, and Persian keeps its noun singular after any
  // number. No text hedges with "(s)".
  it("give the texts whose words follow a count a form for one", () => {
    const ones = Object.keys(en).filter((key) => key.endsWith("_one"));
    expect(ones.length).toBeGreaterThan(0);
    for (const one of ones) {
      const key = one.slice(0, -"_one".length) as keyof typeof en;
      const keys = Object.keys(en);
      expect(keys.indexOf(one), one).toBe(keys.indexOf(key) + 1);
      expect(en[key], one).toContain("{n}");
      expect(en[one as keyof typeof en], one).not.toBe(en[key]);
      expect(fa[one as keyof typeof fa], one).toBe(fa[key]);
    }
    expect(Object.entries(en).filter(([, text]) => /\{n\}.*\(s\)/.test(text))).toEqual([]);
  });

  // Beside Persian digits a middle dot or a bullet reads as a zero: Persian joins parts with its comma.
  it("join the parts of a Persian text with no mark that reads as a digit", () => {
    expect(Object.entries(fa).filter(([, text]) => /[·•]/.test(text))).toEqual([]);
  });

  it("write Persian digits in Persian texts", () => {
    expect(Object.entries(fa).filter(([, text]) => /[0-9]/.test(text))).toEqual([]);
  });

  it.each(Object.entries(tables))("%s names the product in exactly the 35 naming texts", (_, table) => {
    const naming = Object.entries(table)
      .filter(([, text]) => /vyk|veltrix/i.test(text))
      .map(([key]) => key);
    expect(naming.sort()).toEqual([...namingKeys].sort());
  });

  it("quote Persian text with guillemets and keep the English quotes curly", () => {
    expect(Object.entries(fa).filter(([, text]) => /[“”"]/.test(text))).toEqual([]);
    expect(Object.entries(en).filter(([, text]) => text.includes('"'))).toEqual([]);
  });
});
