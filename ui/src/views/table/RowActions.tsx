import {
  IconCheck,
  IconFolder,
  IconInfoCircle,
  IconPlayerPause,
  IconPlayerPlayFilled,
  IconTrash,
  IconX,
} from "@tabler/icons-react";
import type { MouseEvent } from "react";
import { isActive, type DownloadSnapshot } from "../../backend/types";
import { translate, type TextKey } from "../../i18n";

export type RowAction = "pause" | "remove" | "props" | "resume" | "folder" | "open";

type Button = [RowAction, TextKey, typeof IconX];

function buttonsFor(d: DownloadSnapshot): Button[] {
  if (isActive(d.status)) {
    return [
      ["pause", "stop", IconPlayerPause],
      ["remove", "delete", IconX],
      ["props", "properties", IconInfoCircle],
    ];
  }
  switch (d.status) {
    case "paused":
    case "failed":
      return [
        ["resume", "resume", IconPlayerPlayFilled],
        ["remove", "delete", IconTrash],
      ];
    case "queued":
      return [["resume", "resume", IconPlayerPlayFilled]];
    default:
      return [
        ["folder", "open_folder", IconFolder],
        ["open", "open", IconCheck],
      ];
  }
}

// The row's own buttons (for themes). Their clicks stay with them and never reach the row.
export function RowActions({
  download,
  onAction,
}: {
  download: DownloadSnapshot;
  onAction: (d: DownloadSnapshot, a: RowAction) => void;
}) {
  const stop = (event: MouseEvent) => event.stopPropagation();
  return (
    <div className="row-actions">
      {buttonsFor(download).map(([action, key, Drawn]) => (
        <button
          key={action}
          type="button"
          className={`ra ra-${action}`}
          aria-label={translate(key)}
          title={translate(key)}
          onClick={(event) => {
            event.stopPropagation();
            onAction(download, action);
          }}
          onDoubleClick={stop}
        >
          <Drawn size={16} aria-hidden="true" />
        </button>
      ))}
    </div>
  );
}
