import { memo } from "react";
import {
  IconCalendarTime,
  IconDownload,
  IconFilePencil,
  IconFolder,
  IconFolderCheck,
  IconInfoCircle,
  IconNews,
  IconSettings,
  IconStack2,
} from "@tabler/icons-react";
import { translate, type TextKey } from "../../i18n";
import { sameFilter, type ListFilter } from "../sidebar/listFilter";

export interface IconRailProps {
  filter: ListFilter;
  setFilter: (filter: ListFilter) => void;
  onAdd: () => void;
  onSchedule: () => void;
  onQueues: () => void;
  onChangelog: () => void;
  onOptions: () => void;
  onAbout: () => void;
}

type RailButton = { id: string; key: TextKey; icon: typeof IconFolder } & (
  | { filter: ListFilter }
  | { run: () => void }
);

// Shortcuts along the window's edge (hidden unless a theme reveals them).
export const IconRail = memo(function IconRail(p: IconRailProps) {
  const top: RailButton[] = [
    { id: "all", key: "all_downloads", icon: IconFolder, filter: { kind: "all" } },
    {
      id: "downloading",
      key: "side_downloading",
      icon: IconDownload,
      filter: { kind: "status", status: "downloading" },
    },
    { id: "add", key: "add_new", icon: IconFilePencil, run: p.onAdd },
    { id: "schedule", key: "scheduler", icon: IconCalendarTime, run: p.onSchedule },
    { id: "finished", key: "finished", icon: IconFolderCheck, filter: { kind: "finished" } },
    { id: "queues", key: "queues", icon: IconStack2, run: p.onQueues },
    { id: "changelog", key: "changelog", icon: IconNews, run: p.onChangelog },
  ];
  const bottom: RailButton[] = [
    { id: "options", key: "options", icon: IconSettings, run: p.onOptions },
    { id: "about", key: "about", icon: IconInfoCircle, run: p.onAbout },
  ];
  const button = (b: RailButton) => {
    const Drawn = b.icon;
    const label = translate(b.key);
    const on = "filter" in b && sameFilter(b.filter, p.filter);
    return (
      <button
        key={b.id}
        type="button"
        data-rail={b.id}
        className={on ? "on" : undefined}
        title={label}
        aria-label={label}
        onClick={() => ("filter" in b ? p.setFilter(b.filter) : b.run())}
      >
        <Drawn size={22} stroke={1.5} aria-hidden="true" />
      </button>
    );
  };
  return (
    <nav className="rail desktop-only" aria-label={translate("rail_label")}>
      {top.map(button)}
      <span className="grow" />
      {bottom.map(button)}
    </nav>
  );
});
