import { useEffect, useState } from "react";
import { backend } from "../../backend";
import { translate } from "../../i18n";

function ignore(): void {}

// Minimize, maximize or restore, and close (the native side decides whether closing only hides the
// window to the tray). The maximised state is read when the controls appear and after every resize.
export function WindowControls() {
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    let live = true;
    const read = () => {
      backend.window.isMaximized().then((m) => live && setMaximized(m), ignore);
    };
    read();
    window.addEventListener("resize", read);
    return () => {
      live = false;
      window.removeEventListener("resize", read);
    };
  }, []);
  const maxLabel = translate(maximized ? "restore" : "maximize");
  return (
    <div className="winctl">
      <button
        type="button"
        title={translate("minimize")}
        aria-label={translate("minimize")}
        onClick={() => backend.window.minimize().catch(ignore)}
      >
        <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
          <path d="M0 5.5h10" stroke="currentColor" strokeWidth="1" fill="none" />
        </svg>
      </button>
      <button
        type="button"
        title={maxLabel}
        aria-label={maxLabel}
        onClick={() => backend.window.toggleMaximize().catch(ignore)}
      >
        <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
          {maximized ? (
            <>
              <rect x="0.5" y="2.5" width="7" height="7" stroke="currentColor" strokeWidth="1" fill="none" />
              <path d="M2.5 2.5V0.5h7v7h-2" stroke="currentColor" strokeWidth="1" fill="none" />
            </>
          ) : (
            <rect x="0.5" y="0.5" width="9" height="9" stroke="currentColor" strokeWidth="1" fill="none" />
          )}
        </svg>
      </button>
      <button
        type="button"
        className="close"
        title={translate("close")}
        aria-label={translate("close")}
        onClick={() => backend.window.close().catch(ignore)}
      >
        <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
          <path d="M0 0l10 10M10 0L0 10" stroke="currentColor" strokeWidth="1.1" fill="none" />
        </svg>
      </button>
    </div>
  );
}
