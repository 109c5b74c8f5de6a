import {
  IconCheck,
  IconFolder,
  IconInfoCircle,
  IconPlayerPause,
  IconPlayerPlayFilled,
  IconTrash,
  IconX,
} from "@tabler/icons-react";
import { memo, type MouseEvent, type ReactElement } from "react";
import { isActive, type DownloadSnapshot } from "../../backend/types";
import { translate, type TextKey } from "../../i18n";

export type RowAction = "pause" | "remove" | "props" | "resume" | "folder" | "open";

export type RowButton = [RowAction, TextKey, ReactElement];

// Drawn once: a row drawn again for its progress hands React the same icons, which it skips.
const icon = (Drawn: typeof IconX) => <Drawn size={16} aria-hidden="true" />;
const ACTIVE: RowButton[] = [
  ["pause", "stop", icon(IconPlayerPause)],
  ["remove", "delete", icon(IconX)],
  ["props", "properties", icon(IconInfoCircle)],
];
const STOPPED: RowButton[] = [
  ["resume", "resume", icon(IconPlayerPlayFilled)],
  ["remove", "delete", icon(IconTrash)],
];
const QUEUED: RowButton[] = [["resume", "resume", icon(IconPlayerPlayFilled)]];
const COMPLETED: RowButton[] = [
  ["folder", "open_folder", icon(IconFolder)],
  ["open", "open", icon(IconCheck)],
];

// The buttons a download's row shows: one of a few lists, the same list while the status keeps it.
export function rowButtons(d: DownloadSnapshot): RowButton[] {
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

// The row's own buttons (for themes). Their clicks stay with them and never reach the row. Drawn
// again only when the row's list of buttons or the page's language changes.
export const RowActions = memo(function RowActions({
  id,
  buttons,
  onAction,
}: {
  id: number;
  buttons: RowButton[];
  onAction: (id: number, a: RowAction) => void;
  language: string;
}) {
  const stop = (event: MouseEvent) => event.stopPropagation();
  return (
    <div className="row-actions">
      {buttons.map(([action, key, drawn]) => (
        <button
          key={action}
          type="button"
          className={`ra ra-${action}`}
          aria-label={translate(key)}
          title={translate(key)}
          onClick={(event) => {
            event.stopPropagation();
            onAction(id, action);
          }}
          onDoubleClick={stop}
        >
          {drawn}
        </button>
      ))}
    </div>
  );
});
