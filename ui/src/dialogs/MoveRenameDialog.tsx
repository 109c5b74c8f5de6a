import { useState } from "react";
import { backend } from "../backend";
import { translate } from "../i18n";
import { Dialog } from "../components/frame/Dialog";
import type { MoveRenameDialogProps } from "./viewProps";

// Gives one download a new file name and/or folder. Name and folder are judged by the native side,
// which also refuses a running download.
export function MoveRenameDialog({ download, onClose, onError }: MoveRenameDialogProps) {
  const [name, setName] = useState(download.file_name);
  const [folder, setFolder] = useState(download.save_dir);

  const browse = () => {
    backend.pickFolder(folder).then((chosen) => {
      if (chosen !== undefined) setFolder(chosen);
    }, onError);
  };
  const apply = () => {
    backend.moveRename(download.id, folder, name).then(onClose, onError);
  };

  return (
    <Dialog
      title={translate("move_title")}
      onClose={onClose}
      footer={
        <>
          <button type="button" className="btn" onClick={onClose}>
            {translate("cancel")}
          </button>
          <button type="button" className="btn primary" onClick={apply}>
            {translate("apply")}
          </button>
        </>
      }
    >
      <div className="content move-form">
        <label className="field">
          <span className="f-lbl">{translate("file_name")}</span>
          <input type="text" dir="auto" autoFocus value={name} onChange={(e) => setName(e.target.value)} />
        </label>
        <div className="field-row">
          <label className="field">
            <span className="f-lbl">{translate("folder")}</span>
            <input type="text" dir="ltr" value={folder} onChange={(e) => setFolder(e.target.value)} />
          </label>
          <button type="button" className="btn" onClick={browse}>
            {translate("browse")}
          </button>
        </div>
      </div>
    </Dialog>
  );
}
