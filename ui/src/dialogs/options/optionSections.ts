import {
  IconAdjustmentsHorizontal,
  IconCategory,
  IconPalette,
  IconPlugConnected,
  IconWorld,
  type Icon,
} from "@tabler/icons-react";
import type { TextKey } from "../../i18n";

export type SectionId = "general" | "connection" | "categories" | "appearance" | "browser";

// The sections of the Options dialog in display order.
export const optionSections: readonly { id: SectionId; label: TextKey; description: TextKey; icon: Icon }[] = [
  { id: "general", label: "o_general", description: "o_general_d", icon: IconAdjustmentsHorizontal },
  { id: "connection", label: "o_connection", description: "o_connection_d", icon: IconPlugConnected },
  { id: "categories", label: "o_categories", description: "o_categories_d", icon: IconCategory },
  { id: "appearance", label: "o_appearance", description: "o_appearance_d", icon: IconPalette },
  { id: "browser", label: "o_browser", description: "o_browser_d", icon: IconWorld },
];

// The user agents the "Identify as" list offers; the first is the default of the settings.
export const userAgentPresets: readonly { id: string; label: string; userAgent: string }[] = [
  { id: "vyk", label: "Vyk", userAgent: "VeltrixDownloadManager/0.8.1" },
  {
    id: "chrome",
    label: "Chrome · Windows",
    userAgent: "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0.0.0 Safari/537.36",
  },
  {
    id: "edge",
    label: "Edge · Windows",
    userAgent:
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0.0.0 Safari/537.36 Edg/140.0.0.0",
  },
  {
    id: "firefox",
    label: "Firefox · Windows",
    userAgent: "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:143.0) Gecko/20100101 Firefox/143.0",
  },
  {
    id: "safari",
    label: "Safari · macOS",
    userAgent:
      "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.6 Safari/605.1.15",
  },
  {
    id: "chrome-linux",
    label: "Chrome · Linux",
    userAgent: "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0.0.0 Safari/537.36",
  },
  {
    id: "chrome-android",
    label: "Chrome · Android",
    userAgent:
      "Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0.0.0 Mobile Safari/537.36",
  },
  {
    id: "safari-ios",
    label: "Safari · iPhone",
    userAgent:
      "Mozilla/5.0 (iPhone; CPU iPhone OS 18_6 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.6 Mobile/15E148 Safari/604.1",
  },
  { id: "wget", label: "Wget", userAgent: "Wget/1.24.5" },
  { id: "curl", label: "curl", userAgent: "curl/8.9.1" },
];
