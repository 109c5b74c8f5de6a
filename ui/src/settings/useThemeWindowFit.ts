import { useEffect, useRef } from "react";
import { backend } from "../backend";
import type { ThemeInfo } from "../backend/types";
import { defaultMainWindowSize, defaultThemeId } from "./constants";

// The main window follows the active theme's size record. The first fit after the page loads only
// enforces the theme's minimum; switching to another theme gives the window that theme's own size.
export function useThemeWindowFit(uiTheme: string | undefined, themes: readonly ThemeInfo[]): void {
  const lastFitted = useRef<string | undefined>(undefined);
  useEffect(() => {
    if (uiTheme === undefined || themes.length === 0) return;
    const id = uiTheme || defaultThemeId;
    const size = themes.find((theme) => theme.id === id)?.window ?? defaultMainWindowSize;
    const themeChanged = lastFitted.current !== undefined && lastFitted.current !== id;
    lastFitted.current = id;
    backend.fitMainWindow(size, themeChanged).catch(() => {});
  }, [uiTheme, themes]);
}
