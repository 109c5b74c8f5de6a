import type { Settings } from "../backend/types";
import { isRtl, setLanguage } from "../i18n/language";
import { animSpeedFactors, appIconUrl, defaultThemeId, fontChoices } from "./constants";

// Turns one settings object into the look of the page: root attributes, `--m`, the theme sheet and
// the page icon, in this order. Returns the undo function that removes the colour-scheme listener
// installed here; window roots call the previous undo before applying a new object.
export function applySettingsWith(
  applyThemeCss: (id: string) => void,
  settings: Partial<Settings>,
): () => void {
  const root = document.documentElement;

  setLanguage(settings.language);

  const theme = settings.theme ?? "dark";
  const light = window.matchMedia("(prefers-color-scheme: light)");
  const applyMode = () =>
    root.setAttribute("data-theme", theme === "system" ? (light.matches ? "light" : "dark") : theme);
  applyMode();
  light.addEventListener("change", applyMode);

  root.setAttribute("data-skin", settings.skin ?? "default");

  applyThemeCss(settings.ui_theme || defaultThemeId);

  root.setAttribute("data-motion", settings.animations === false ? "off" : "on");

  const speed = settings.anim_speed || "normal";
  root.setAttribute("data-anim-speed", speed);
  root.style.setProperty("--m", String(Object.hasOwn(animSpeedFactors, speed) ? animSpeedFactors[speed] : 1));

  root.setAttribute("data-anim-style", settings.anim_style || "scale");

  const font = settings.font ?? "auto";
  if (fontChoices.includes(font)) {
    root.setAttribute("data-font", font);
    root.setAttribute("data-font-choice", "fixed");
  } else {
    root.setAttribute("data-font", isRtl() ? "vazirmatn" : "montserrat");
    root.setAttribute("data-font-choice", "auto");
  }

  let icon = document.querySelector<HTMLLinkElement>('link[rel="icon"]');
  if (!icon) {
    icon = document.createElement("link");
    icon.rel = "icon";
    icon.type = "image/png";
    document.head.appendChild(icon);
  }
  icon.setAttribute("href", appIconUrl(settings.app_icon));

  return () => light.removeEventListener("change", applyMode);
}
