import {
  IconCheck,
  IconClockHour4,
  IconDownload,
  IconFile,
  IconFolderCheck,
  IconFolderDown,
  IconFolders,
  IconInfoCircle,
  IconLayoutGrid,
  IconPlayerPause,
  IconSettings,
  IconStack2,
} from "@tabler/icons-react";
import { memo, useRef, type ReactNode } from "react";
import type { Category, DiskSpace, Queue } from "../../backend/types";
import { useRememberedScroll, useRememberedState } from "../../backend/viewMemory";
import { CategoryIcon } from "../../components/CategoryIcon";
import { categoryLabel, translate } from "../../i18n";
import { AltNavItem } from "./AltNavItem";
import { DiskSection } from "./DiskSection";
import { sameFilter, type ListCounts, type ListFilter } from "./listFilter";
import { NavItem } from "./NavItem";

export interface SidebarProps {
  open: boolean;
  onCloseDrawer: () => void;
  filter: ListFilter;
  setFilter: (filter: ListFilter) => void;
  categories: readonly Category[];
  queues: readonly Queue[];
  counts: ListCounts;
  disk: DiskSpace | undefined;
  showDisk: boolean;
  onCleaner: () => void;
  onDiskMenu: (x: number, y: number) => void;
  quick: ReactNode;
  iconUrl: string;
  onOptions: () => void;
  onAbout: () => void;
}

const isBoolean = (value: unknown): value is boolean => typeof value === "boolean";

const ico = (node: ReactNode) => <span className="nav-ico">{node}</span>;

// What the list shows, how many each choice holds, the quick controls and the disk gauge.
export const Sidebar = memo(function Sidebar(props: SidebarProps) {
  const { filter, setFilter, categories, queues, counts } = props;
  // Its open sections and its scroll outlive the page when its process ends (backend/viewMemory.ts).
  const [allOpen, setAllOpen] = useRememberedState("sidebar-all-open", true, isBoolean);
  const [queuesOpen, setQueuesOpen] = useRememberedState("sidebar-queues-open", false, isBoolean);
  const scrolled = useRef<HTMLElement>(null);
  useRememberedScroll(scrolled, "sidebar-scroll");
  const is = (f: ListFilter) => sameFilter(filter, f);
  const general = counts.byCat.get("General") ?? 0;

  return (
    <>
      {props.open && <div className="drawer-scrim mobile-only" onClick={props.onCloseDrawer} />}
      <aside className={props.open ? "sidebar open" : "sidebar"} ref={scrolled}>
        <nav className="nav">
          <NavItem
            icon={ico(<IconFolders size={20} aria-hidden="true" />)}
            label={translate("all_downloads")}
            count={counts.all}
            active={is({ kind: "all" })}
            onClick={() => setFilter({ kind: "all" })}
            expanded={allOpen}
            onToggle={() => setAllOpen((o) => !o)}
          />
          {allOpen && (
            <div className="nav-sub">
              {categories.map((c) => (
                <NavItem
                  key={c.name}
                  icon={ico(<CategoryIcon icon={c.icon} size={14} />)}
                  label={categoryLabel(c.name)}
                  count={counts.byCat.get(c.name) ?? 0}
                  active={is({ kind: "category", name: c.name })}
                  onClick={() => setFilter({ kind: "category", name: c.name })}
                />
              ))}
              {general > 0 && (
                <NavItem
                  icon={ico(<IconFile size={14} stroke={1.5} aria-hidden="true" />)}
                  label={translate("general")}
                  count={general}
                  active={is({ kind: "category", name: "General" })}
                  onClick={() => setFilter({ kind: "category", name: "General" })}
                />
              )}
            </div>
          )}
          <NavItem
            icon={ico(<IconFolderDown size={20} aria-hidden="true" />)}
            label={translate("unfinished")}
            count={counts.unfinished}
            active={is({ kind: "unfinished" })}
            onClick={() => setFilter({ kind: "unfinished" })}
          />
          <NavItem
            icon={ico(<IconFolderCheck size={20} aria-hidden="true" />)}
            label={translate("finished")}
            count={counts.finished}
            active={is({ kind: "finished" })}
            onClick={() => setFilter({ kind: "finished" })}
          />
          <div className="nav-sep" />
          <NavItem
            icon={ico(<IconStack2 size={20} aria-hidden="true" />)}
            label={translate("queues")}
            onClick={() => setQueuesOpen((o) => !o)}
            expanded={queuesOpen}
            onToggle={() => setQueuesOpen((o) => !o)}
          />
          {queuesOpen && (
            <div className="nav-sub">
              {queues.map((q) => (
                <NavItem
                  key={q.id}
                  icon={ico(<IconStack2 size={14} stroke={1.5} aria-hidden="true" />)}
                  label={q.name}
                  count={q.running ? translate("running") : q.items.length}
                  active={is({ kind: "queue", id: q.id })}
                  onClick={() => setFilter({ kind: "queue", id: q.id })}
                />
              ))}
            </div>
          )}
        </nav>

        <div className="side-brand">
          <img src={props.iconUrl} alt="" width={36} height={36} />
          <div>
            <b>{translate("app_short")}</b>
            <small>{translate("app_name")}</small>
          </div>
        </div>

        <nav className="nav-alt" aria-label={translate("all_downloads")}>
          <h4>{translate("side_downloads")}</h4>
          <AltNavItem
            icon={<IconLayoutGrid size={18} />}
            label={translate("side_all")}
            count={counts.all}
            active={is({ kind: "all" })}
            onClick={() => setFilter({ kind: "all" })}
          />
          <AltNavItem
            icon={<IconDownload size={18} />}
            label={translate("side_downloading")}
            count={counts.downloading}
            hot
            active={is({ kind: "status", status: "downloading" })}
            onClick={() => setFilter({ kind: "status", status: "downloading" })}
          />
          <AltNavItem
            icon={<IconCheck size={18} />}
            label={translate("side_completed")}
            count={counts.finished}
            active={is({ kind: "finished" })}
            onClick={() => setFilter({ kind: "finished" })}
          />
          <AltNavItem
            icon={<IconPlayerPause size={18} />}
            label={translate("side_paused")}
            count={counts.paused}
            active={is({ kind: "status", status: "paused" })}
            onClick={() => setFilter({ kind: "status", status: "paused" })}
          />
          <AltNavItem
            icon={<IconClockHour4 size={18} />}
            label={translate("side_queued")}
            count={counts.queued}
            active={is({ kind: "status", status: "queued" })}
            onClick={() => setFilter({ kind: "status", status: "queued" })}
          />
          <h4>{translate("side_categories")}</h4>
          {categories.map((c) => (
            <AltNavItem
              key={c.name}
              className="alt-cat"
              icon={<CategoryIcon icon={c.icon} size={18} />}
              label={categoryLabel(c.name)}
              count={counts.byCat.get(c.name) ?? 0}
              active={is({ kind: "category", name: c.name })}
              onClick={() => setFilter({ kind: "category", name: c.name })}
            />
          ))}
          {queues.length > 0 && <h4 className="alt-queues">{translate("queues")}</h4>}
          {queues.map((q) => (
            <AltNavItem
              key={q.id}
              className="alt-queue"
              icon={<IconStack2 size={18} />}
              label={q.name}
              count={q.items.length}
              active={is({ kind: "queue", id: q.id })}
              onClick={() => setFilter({ kind: "queue", id: q.id })}
            />
          ))}
        </nav>

        {props.quick}

        {props.showDisk && <DiskSection disk={props.disk} onCleaner={props.onCleaner} onMenu={props.onDiskMenu} />}

        <div className="side-foot">
          <button type="button" className="nav-item" onClick={props.onOptions}>
            <IconSettings size={18} aria-hidden="true" />
            <span className="grow">{translate("options")}</span>
          </button>
          <button type="button" className="nav-item" onClick={props.onAbout}>
            <IconInfoCircle size={18} aria-hidden="true" />
            <span className="grow">{translate("about")}</span>
          </button>
        </div>
      </aside>
    </>
  );
});
