import {
  IconCheck,
  IconFolder,
  IconInfoCircle,
  IconPlayerPause,
  IconPlayerPlayFilled,
  IconTrash,
  IconX,
} from "@tabler/icons-react";
import type { MouseEvent, ReactElement } from "react";
import { isActive, type DownloadSnapshot } from "../../backend/types";
import { translate, type TextKey } from "../../i18n";

export type RowAction = "pause" | "remove" | "props" | "resume" | "folder" | "open";

type Button = [RowAction, TextKey, ReactElement];

// Drawn once: a row drawn again for its progress hands React the same icons, which it skips.
const icon = (Drawn: typeof IconX) => <Drawn size={16} aria-hidden="true" />;
const ACTIVE: Button[] = [
  ["pause", "stop", icon(IconPlayerPause)],
  ["remove", "delete", icon(IconX)],
  ["props", "properties", icon(IconInfoCircle)],
];
const STOPPED: Button[] = [
  ["resume", "resume", icon(IconPlayerPlayFilled)],
  ["remove", "delete", icon(IconTrash)],
];
const QUEUED: Button[] = [["resume", "resume", icon(IconPlayerPlayFilled)]];
const COMPLETED: Button[] = [
  ["folder", "open_folder", icon(IconFolder)],
  ["open", "open", icon(IconCheck)],
];

function buttonsFor(d: DownloadSnapshot): Button[] {
  if (isActive(d.status)) return ACTIVE;
  switch (d.status) {
    case "paused":
    case "failed":
      return STOPPED;
    case "queued":
      return QUEUED;
    default:
      return COMPLETED;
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
      {buttonsFor(download).map(([action, key, drawn]) => (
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
          {drawn}
        </button>
      ))}
    </div>
  );
}
