// Text and formatting helpers: every visible text and figure of the pages goes through these.
export { en, type TextKey } from "./en";
export { persianTexts } from "./fa";
export {
  languages,
  setLanguage,
  currentLanguage,
  isRtl,
  inPageLanguage,
  localeTag,
  type LanguageId,
} from "./language";
export { translate, localizeDigits, type TextValues } from "./translate";
export {
  categoryLabel,
  statusText,
  formatSize,
  formatSpeed,
  formatDuration,
  percentDone,
  formatDate,
  formatDateTime,
  partSeparator,
  versionText,
} from "./format";
export { firstLink, uniqueLinks, splitJoined, joinPath } from "./links";
