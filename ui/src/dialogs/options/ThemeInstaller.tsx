import { IconFileImport } from "@tabler/icons-react";
import { useState } from "react";
import { backend } from "../../backend";
import type { ThemeInfo } from "../../backend/types";
import { inPageLanguage, translate } from "../../i18n";
import { forgetThemeCss } from "../../settings";
import { errorText } from "../../components/frame/toasts";

// Installs a theme file on the native side at once; choosing it is the caller's business.
export function ThemeInstaller({
  onInstalled,
  onError,
}: {
  onInstalled: (theme: ThemeInfo) => void;
  // A failure shows as the installer's error row and is reported here too.
  onError: (error: unknown) => void;
}) {
  const [message, setMessage] = useState<{ text: string; error: boolean }>();

  const install = () => {
    setMessage(undefined);
    backend.installTheme().then(
      (theme) => {
        if (!theme) return;
        forgetThemeCss(theme.id);
        onInstalled(theme);
        setMessage({ text: translate("theme_installed", { name: inPageLanguage(theme.name_fa, theme.name) }), error: false });
      },
      (e: unknown) => {
        setMessage({ text: errorText(e), error: true });
        onError(e);
      },
    );
  };

  return (
    <div className="theme-installer">
      <button type="button" className="btn small" onClick={install}>
        <IconFileImport size={15} stroke={1.75} />
        {translate("theme_install")}
      </button>
      {message && (
        <p className={message.error ? "error-text" : "hint"} dir="auto">
          {message.text}
        </p>
      )}
    </div>
  );
}
