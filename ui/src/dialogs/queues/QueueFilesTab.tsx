import { IconArrowDown, IconArrowUp, IconX } from "@tabler/icons-react";
import type { DownloadSnapshot } from "../../backend/types";
import { formatSize, statusText, translate } from "../../i18n";

// The files of the queue in queue order, each with its step and remove buttons.
export function QueueFilesTab({
  files,
  onMove,
  onRemove,
}: {
  files: DownloadSnapshot[];
  onMove: (id: number, delta: -1 | 1) => void;
  onRemove: (id: number) => void;
}) {
  if (files.length === 0) return <p className="hint q-empty">{translate("q_empty")}</p>;
  return (
    <div className="list q-files">
      {files.map((file, index) => (
        <div key={file.id} className="list-row">
          <span className="lr-name" dir="auto">
            {file.file_name}
          </span>
          <span className="lr-size">{formatSize(file.size)}</span>
          <span className="lr-status">{statusText(file.status)}</span>
          <span className="q-steps">
            <button
              type="button"
              className="icon-btn"
              aria-label={translate("q_move_up")}
              title={translate("q_move_up")}
              disabled={index === 0}
              onClick={() => onMove(file.id, -1)}
            >
              <IconArrowUp size={15} stroke={1.75} />
            </button>
            <button
              type="button"
              className="icon-btn"
              aria-label={translate("q_move_down")}
              title={translate("q_move_down")}
              disabled={index === files.length - 1}
              onClick={() => onMove(file.id, 1)}
            >
              <IconArrowDown size={15} stroke={1.75} />
            </button>
            <button
              type="button"
              className="icon-btn"
              aria-label={translate("q_remove")}
              title={translate("q_remove")}
              onClick={() => onRemove(file.id)}
            >
              <IconX size={15} stroke={1.75} />
            </button>
          </span>
        </div>
      ))}
    </div>
  );
}
