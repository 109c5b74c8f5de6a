import { useState } from "react";
import { backend } from "../backend";
import { translate } from "../i18n";
import { Dialog } from "../components/frame/Dialog";
import type { RefreshAddressDialogProps } from "./viewProps";

// Gives a download whose link expired a new address and resumes it. The native side trims and
// checks the address and verifies it is the same file before continuing.
export function RefreshAddressDialog({ download, onClose, onError }: RefreshAddressDialogProps) {
  const [address, setAddress] = useState(download.url);

  // When the address was stored but the start failed, the new address stays stored.
  const save = () => {
    backend
      .refreshAddress(download.id, address)
      .then(() => backend.start([download.id]))
      .then(onClose, onError);
  };

  return (
    <Dialog
      title={translate("refresh_title")}
      onClose={onClose}
      footer={
        <>
          <button type="button" className="btn" onClick={onClose}>
            {translate("cancel")}
          </button>
          <button type="button" className="btn primary" onClick={save}>
            {translate("save_resume")}
          </button>
        </>
      }
    >
      <div className="content refresh-form">
        <p className="hint" dir="auto">
          {translate("refresh_hint", { name: download.file_name })}
        </p>
        <input
          type="text"
          dir="ltr"
          autoFocus
          aria-label={translate("address")}
          value={address}
          onChange={(e) => setAddress(e.target.value)}
        />
      </div>
    </Dialog>
  );
}
