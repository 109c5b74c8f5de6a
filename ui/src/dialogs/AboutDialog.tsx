import { backend } from "../backend";
import { translate } from "../i18n";
import { Dialog } from "../components/frame/Dialog";
import { APP_VERSION } from "../version";
import type { AboutDialogProps } from "./viewProps";

// The maker's web site as the button names it; the native side knows the address it opens.
export const WEBSITE_HOST = "vyk.veltrix.app";

function ignore(): void {}

export function AboutDialog({ iconUrl, onClose }: AboutDialogProps) {
  return (
    <Dialog
      title={translate("about_title")}
      onClose={onClose}
      footer={
        <button type="button" className="btn" autoFocus onClick={onClose}>
          {translate("close")}
        </button>
      }
    >
      <div className="content about">
        <img className="about-icon" src={iconUrl} width={72} height={72} alt="" />
        <div className="about-name">
          {translate("app_name")} <span dir="ltr">{APP_VERSION}</span>
        </div>
        <p className="hint">{translate("about_text")}</p>
        <button type="button" className="btn small" dir="ltr" onClick={() => backend.openWebsite(null).catch(ignore)}>
          {WEBSITE_HOST}
        </button>
      </div>
    </Dialog>
  );
}
