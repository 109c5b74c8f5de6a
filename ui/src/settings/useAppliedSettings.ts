import { useLayoutEffect } from "react";
import type { Settings } from "../backend/types";
import { setLanguage } from "../i18n/language";
import { applySettings } from "./page";

// For window roots: switches the language while rendering (so this very render is already in the
// settings' language; English until settings arrive) and applies every new settings object, undoing
// the previous one's colour-scheme listener first.
export function useAppliedSettings(settings: Settings | undefined): void {
  setLanguage(settings?.language);
  useLayoutEffect(() => {
    if (!settings) return undefined;
    return applySettings(settings);
  }, [settings]);
}
