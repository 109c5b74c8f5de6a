import {
  IconCircleMinus,
  IconCopy,
  IconFile,
  IconFilePencil,
  IconFolderOpen,
  IconInfoCircle,
  IconPlayerPlay,
  IconRefresh,
  IconRotateClockwise,
  IconSquare,
  IconTrash,
} from "@tabler/icons-react";
import { isActive, type DownloadSnapshot } from "../../backend/types";
import { separator, type MenuItem } from "../../components/menuItem";
import { translate } from "../../i18n";
import type { Actions, Derived } from "../mainActions";
import type { MainWindowModel } from "../useMainWindow";

const icon = (Drawn: typeof IconFile) => <Drawn size={16} stroke={1.75} aria-hidden="true" />;

// The menu of one row, built from the selection that the gesture opening it has made (the row is
// always part of it).
export function rowMenu(row: DownloadSnapshot, model: MainWindowModel, derived: Derived, actions: Actions): MenuItem[] {
  const one = derived.selected.length <= 1;
  const active = isActive(row.status);
  const completed = row.status === "completed";
  return [
    {
      label: translate("open"),
      icon: icon(IconFile),
      disabled: !(completed && one),
      action: () => actions.openFile(row.id),
    },
    {
      label: translate("open_folder"),
      icon: icon(IconFolderOpen),
      disabled: !one,
      action: () => actions.openFolder(row.id),
    },
    separator,
    {
      label: translate("move_rename"),
      icon: icon(IconFilePencil),
      disabled: !one || active,
      action: () => model.openDialog({ kind: "move", id: row.id }),
    },
    separator,
    {
      label: translate("redownload"),
      icon: icon(IconRotateClockwise),
      disabled: !one || active,
      action: () => actions.redownload(row.id),
    },
    separator,
    {
      label: translate("resume_download"),
      icon: icon(IconPlayerPlay),
      disabled: !derived.canResume,
      action: actions.resumeSelection,
    },
    {
      label: translate("stop_download"),
      icon: icon(IconSquare),
      disabled: !derived.canStop,
      action: actions.stopSelection,
    },
    {
      label: translate("refresh_address"),
      icon: icon(IconRefresh),
      disabled: !one || active || completed,
      action: () => model.openDialog({ kind: "refresh", id: row.id }),
    },
    separator,
    {
      label: translate("add_to_queue"),
      icon: icon(IconCopy),
      children: model.queues.map((q) => ({ label: q.name, action: () => actions.setQueue(q.id) })),
    },
    {
      label: translate("delete_from_queue"),
      icon: icon(IconCircleMinus),
      disabled: !derived.selected.some((d) => d.queue_id !== null),
      action: () => actions.setQueue(null),
    },
    separator,
    { label: translate("delete"), icon: icon(IconTrash), kbd: "Del", action: actions.deleteSelection },
    {
      label: translate("properties"),
      icon: icon(IconInfoCircle),
      disabled: !one,
      action: () => model.openProperties(row.id),
    },
  ];
}
