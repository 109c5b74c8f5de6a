import { useState } from "react";
import { backend } from "../backend";
import { CheckButton } from "../components/CheckButton";
import { translate } from "../i18n";
import { Dialog } from "../components/frame/Dialog";
import type { DeleteDialogProps } from "./viewProps";

function ignore(): void {}

// Removes the requested downloads from the list; their finished files only when asked. Unfinished
// data always goes (the native side deletes it).
export function DeleteDialog({ downloads, onClose }: DeleteDialogProps) {
  const [deleteFiles, setDeleteFiles] = useState(false);
  const completed = downloads.filter((d) => d.status === "completed").length;

  // A failed removal leaves the dialog open; it has nothing more to say than the list shows.
  const remove = () => {
    backend.remove(
      downloads.map((d) => d.id),
      completed > 0 && deleteFiles,
    ).then(onClose, ignore);
  };

  const filesLabel = translate("delete_files", { n: completed });
  return (
    <Dialog
      title={translate("delete_n", { n: downloads.length })}
      onClose={onClose}
      footer={
        <>
          <button type="button" className="btn" onClick={onClose}>
            {translate("cancel")}
          </button>
          {/* The default button: the Delete key and then Return delete, as the user asked. */}
          <button type="button" className="btn danger" autoFocus onClick={remove}>
            {translate("delete")}
          </button>
        </>
      }
    >
      <div className="content delete-form">
        <p className="hint">{translate("delete_hint")}</p>
        {completed > 0 && (
          <label className="check-row">
            <CheckButton on={deleteFiles} onChange={setDeleteFiles} label={filesLabel} />
            <span>{filesLabel}</span>
          </label>
        )}
      </div>
    </Dialog>
  );
}
