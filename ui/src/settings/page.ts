import { backend } from "../backend";
import type { Settings } from "../backend/types";
import { applySettingsWith } from "./applySettings";
import { createThemeSheets } from "./themeCss";
import type { HandedLook } from "../backend/lookHandover";
import { defaultThemeId } from "./constants";

function ignore(): void {}

// The colour the window paints behind the page, last told to the shell.
let toldBackground = "";

// Tells the shell the page's background colour when it changed, so that whatever the window shows
// before a late frame (a resize, a page loaded again) is in the page's look.
function tellBackground(): void {
  if (!backend.inShell || !document.body) return;
  const colour = getComputedStyle(document.body).backgroundColor;
  if (!colour || colour === toldBackground) return;
  toldBackground = colour;
  backend.window.setBackground(colour).catch(ignore);
}

// The page's one theme-sheet cache, over the native side's theme_css.
const sheets = createThemeSheets((id) => backend.themeCss(id), tellBackground);

export const applyThemeCss = sheets.applyThemeCss;
export const forgetThemeCss = sheets.forgetThemeCss;
export const prefetchThemeCss = sheets.prefetchThemeCss;
export const seedThemeCss = sheets.seedThemeCss;

// This page's look, for a window it opens to start from (backend/lookHandover.ts).
export function lookToHandOver(settings: Settings): HandedLook {
  const id = settings.ui_theme || defaultThemeId;
  const css = sheets.cachedThemeCss(id);
  return { settings, theme: css === undefined ? undefined : { id, css } };
}
// Settles once the page's first theme sheet is in place.
export const themeApplied = sheets.applied;

// The look put in place before the window's first render, from settings the page already has: the
// window's first layout, which its parts force while they measure themselves before the root's own
// application of the settings, is then laid out once, in the user's look, instead of once more
// when the look arrives. The next application takes its place.
let firstLook: (() => void) | undefined;

export function applyFirstLook(settings: Partial<Settings>): void {
  firstLook?.();
  firstLook = applySettingsWith(applyThemeCss, settings);
  tellBackground();
}

export function applySettings(settings: Partial<Settings>): () => void {
  firstLook?.();
  firstLook = undefined;
  const undo = applySettingsWith(applyThemeCss, settings);
  tellBackground();
  return undo;
}
