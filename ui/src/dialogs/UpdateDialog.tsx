import { backend } from "../backend";
import { translate, versionText } from "../i18n";
import { Dialog } from "../components/frame/Dialog";
import type { UpdateDialogProps } from "./viewProps";

function ignore(): void {}

// The result of an update check. The download page opens in the system's browser; the dialog
// closes at once without waiting for that.
export function UpdateDialog({ info, onClose }: UpdateDialogProps) {
  const openDownloadPage = () => {
    backend.openWebsite(info.url).catch(ignore);
    onClose();
  };
  return (
    <Dialog
      title={translate("update_title")}
      onClose={onClose}
      footer={
        <>
          <button type="button" className="btn" onClick={onClose}>
            {translate("close")}
          </button>
          {info.available && (
            <button type="button" className="btn primary" onClick={openDownloadPage}>
              {translate("update_download")}
            </button>
          )}
        </>
      }
    >
      <div className="content update">
        <p className="update-line">
          {info.available
            ? translate("update_available", { v: versionText(info.latest), cur: versionText(info.current) })
            : translate("update_none", { v: versionText(info.current) })}
        </p>
        {info.available && info.notes && (
          <p className="hint update-notes" dir="auto">
            {info.notes}
          </p>
        )}
      </div>
    </Dialog>
  );
}
