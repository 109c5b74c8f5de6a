import { backend } from "../backend";
import type { Settings } from "../backend/types";
import { applySettingsWith } from "./applySettings";
import { createThemeSheets } from "./themeCss";

// The page's one theme-sheet cache, over the native side's theme_css.
const sheets = createThemeSheets((id) => backend.themeCss(id));

export const applyThemeCss = sheets.applyThemeCss;
export const forgetThemeCss = sheets.forgetThemeCss;

export function applySettings(settings: Partial<Settings>): () => void {
  return applySettingsWith(applyThemeCss, settings);
}
