import { IconCheck, IconTrash } from "@tabler/icons-react";
import { useEffect, useState, type CSSProperties } from "react";
import { backend } from "../../backend";
import type { ThemeInfo } from "../../backend/types";
import { inPageLanguage, translate } from "../../i18n";
import { defaultThemeId, forgetThemeCss } from "../../settings";
import { errorText } from "../../components/frame/toasts";
import { previewColours } from "./themeLook";

// The installed themes as cards painted from their swatches. Choosing a card names the theme;
// removing one acts on the native side at once.
export function ThemeGallery({
  current,
  onChange,
  reloadKey,
  onRemoved,
  onError,
}: {
  current: string;
  onChange: (id: string) => void;
  reloadKey: number;
  // Told after a theme has been removed from the native side.
  onRemoved: (id: string) => void;
  // Failures show under the cards and are reported here too.
  onError: (error: unknown) => void;
}) {
  const [themes, setThemes] = useState<ThemeInfo[]>([]);
  const [error, setError] = useState("");

  const failed = (e: unknown) => {
    setError(errorText(e));
    onError(e);
  };
  const load = () => backend.themes().then(setThemes, failed);

  useEffect(() => {
    load();
    // Loaded when shown and whenever the reload key changes.
  }, [reloadKey]);

  const remove = async (id: string) => {
    setError("");
    try {
      await backend.removeTheme(id);
      forgetThemeCss(id);
      if (id === current) onChange(defaultThemeId);
      onRemoved(id);
      await backend.themes().then(setThemes);
    } catch (e) {
      failed(e);
    }
  };

  return (
    <div className="theme-gallery">
      <div className="theme-grid" role="radiogroup" aria-label={translate("ui_theme")}>
        {themes.map((theme) => {
          const [c1, c2, c3, c4] = previewColours(theme.swatch);
          const chosen = theme.id === current;
          const name = inPageLanguage(theme.name_fa, theme.name);
          return (
            <div key={theme.id} className="theme-card-wrap">
              <button
                type="button"
                role="radio"
                aria-checked={chosen}
                aria-label={name}
                title={inPageLanguage(theme.description_fa, theme.description)}
                className={chosen ? "theme-card on" : "theme-card"}
                onClick={() => onChange(theme.id)}
              >
                <span className="tc-preview" style={{ "--c1": c1, "--c2": c2, "--c3": c3, "--c4": c4 } as CSSProperties}>
                  <i className="tc-strip" />
                  <i className="tc-bar" />
                  <i className="tc-line" />
                  <i className="tc-line second" />
                </span>
                <span className="tc-name" dir="auto">
                  {name}
                  {chosen && <IconCheck className="tc-check" size={14} stroke={2.5} />}
                </span>
                <span className="tc-sub">
                  {theme.builtin ? translate("theme_builtin") : theme.version && <span dir="ltr">v{theme.version}</span>}
                </span>
              </button>
              {!theme.builtin && (
                <button
                  type="button"
                  className="tc-remove"
                  aria-label={translate("theme_remove")}
                  title={translate("theme_remove")}
                  onClick={() => void remove(theme.id)}
                >
                  <IconTrash size={14} stroke={1.75} />
                </button>
              )}
            </div>
          );
        })}
      </div>
      {error && (
        <p className="error-text" dir="auto">
          {error}
        </p>
      )}
    </div>
  );
}
