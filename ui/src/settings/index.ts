// Settings application: from a settings object to the look of the page.
export {
  applyFirstLook,
  applySettings,
  applyThemeCss,
  forgetThemeCss,
  lookToHandOver,
  prefetchThemeCss,
  seedThemeCss,
  themeApplied,
} from "./page";
export { animSpeedFactors, appIconUrl, defaultMainWindowSize, defaultThemeId, fontChoices } from "./constants";
export { useAppliedSettings } from "./useAppliedSettings";
export { useThemeWindowFit } from "./useThemeWindowFit";
