import {
  IconCalendarTime,
  IconClockStop,
  IconCloudDownload,
  IconCopy,
  IconDots,
  IconGauge,
  IconLinkPlus,
  IconPlayerPlay,
  IconPlus,
  IconSearch,
  IconSettings,
  IconShare3,
  IconSquare,
  IconTrash,
} from "@tabler/icons-react";
import { memo, useRef, useState, type FormEvent, type MouseEvent } from "react";
import { ContextMenu } from "../../components/ContextMenu";
import type { MenuItem } from "../../components/menuItem";
import { translate, type TextKey } from "../../i18n";
import { useToolbarFit } from "./useToolbarFit";

export interface ToolbarProps {
  address: string;
  setAddress: (text: string) => void;
  search: string;
  setSearch: (text: string) => void;
  onNew: () => void;
  onSubmitAddress: (text: string) => void;
  canResume: boolean;
  canStop: boolean;
  anyActive: boolean;
  hasSelection: boolean;
  onResume: () => void;
  onStop: () => void;
  onStopAll: () => void;
  onDelete: () => void;
  onOptions: () => void;
  onQueues: () => void;
  onSchedule: () => void;
  onShare: () => void;
  onSpeedTest: () => void;
  // Where its overflow menu is drawn (ContextMenu's host).
  menuHost?: HTMLElement | null;
}

type Tool = { id: string; key: TextKey; icon: typeof IconPlus; enabled: boolean; run: () => void } | "sep";

// The address box and the tools. When the window is too narrow for them, the tools' labels give way
// to icons alone, then tools from the end move into an overflow menu ("More"), so every tool stays
// within reach at every width.
export const Toolbar = memo(function Toolbar(p: ToolbarProps) {
  const bar = useRef<HTMLDivElement>(null);
  const [overflowMenu, setOverflowMenu] = useState<{ x: number; y: number }>();
  const submit = (event: FormEvent) => {
    event.preventDefault();
    p.onSubmitAddress(p.address);
  };
  const tools: Tool[] = [
    "sep",
    { id: "resume", key: "resume", icon: IconPlayerPlay, enabled: p.canResume, run: p.onResume },
    { id: "stop", key: "stop", icon: IconSquare, enabled: p.canStop, run: p.onStop },
    { id: "stop-all", key: "stop_all_tb", icon: IconClockStop, enabled: p.anyActive, run: p.onStopAll },
    "sep",
    { id: "delete", key: "delete", icon: IconTrash, enabled: p.hasSelection, run: p.onDelete },
    { id: "options", key: "options", icon: IconSettings, enabled: true, run: p.onOptions },
    { id: "queues", key: "queues", icon: IconCopy, enabled: true, run: p.onQueues },
    { id: "schedule", key: "schedule", icon: IconCalendarTime, enabled: true, run: p.onSchedule },
    { id: "share", key: "share", icon: IconShare3, enabled: p.hasSelection, run: p.onShare },
    { id: "speedtest", key: "speed_test", icon: IconGauge, enabled: true, run: p.onSpeedTest },
  ];
  const count = tools.filter((t) => t !== "sep").length;
  const fit = useToolbarFit(bar, count);
  // Tools from this position on are in the overflow menu.
  const firstHidden = count - fit.hidden;
  let position = 0;
  const placed = tools.map((tool) => (tool === "sep" ? { tool, over: false } : { tool, over: position++ >= firstHidden }));
  // A separator with nothing shown after it goes too.
  placed.forEach((entry, index) => {
    if (entry.tool === "sep") entry.over = placed.slice(index + 1).every((next) => next.tool === "sep" || next.over);
  });

  const openOverflow = (event: MouseEvent<HTMLButtonElement>) => {
    const rect = event.currentTarget.getBoundingClientRect();
    setOverflowMenu({ x: rect.left, y: rect.bottom });
  };
  // The overflowed tools that the look shows at all (a theme may hide some, as the base sheet hides
  // the speed test).
  const overflowItems = (): MenuItem[] =>
    placed.flatMap(({ tool, over }) => {
      if (tool === "sep" || !over) return [];
      const element = bar.current?.querySelector(`.tool[data-tool="${tool.id}"]`);
      if (element && getComputedStyle(element).display === "none") return [];
      const Drawn = tool.icon;
      return [
        {
          label: translate(tool.key),
          icon: <Drawn size={16} stroke={1.5} aria-hidden="true" />,
          disabled: !tool.enabled,
          action: tool.run,
        },
      ];
    });

  return (
    <div className={fit.labels ? "toolbar" : "toolbar tb-icons"} ref={bar}>
      <button type="button" className="tb-new btn primary" onClick={p.onNew}>
        <IconPlus size={18} aria-hidden="true" />
        <span>{translate("new_download")}</span>
      </button>
      <form className="addurl" onSubmit={submit}>
        <IconLinkPlus size={18} aria-hidden="true" />
        <input
          type="text"
          value={p.address}
          placeholder={translate("add_url")}
          aria-label={translate("download_address")}
          dir="auto"
          spellCheck={false}
          onChange={(event) => p.setAddress(event.target.value)}
        />
        <button type="submit" className="go" aria-label={translate("add_download")} title={translate("add_download")}>
          <IconCloudDownload size={20} aria-hidden="true" />
        </button>
      </form>
      {placed.map(({ tool, over }, index) => {
        if (tool === "sep") return <span key={index} className={over ? "tb-sep tb-over" : "tb-sep"} />;
        const Drawn = tool.icon;
        const label = translate(tool.key);
        return (
          <button
            key={tool.id}
            type="button"
            className={over ? "tool tb-over" : "tool"}
            aria-hidden={over || undefined}
            tabIndex={over ? -1 : undefined}
            data-tool={tool.id}
            title={label}
            disabled={!tool.enabled}
            onClick={tool.run}
          >
            <Drawn size={24} stroke={1.5} aria-hidden="true" />
            <span>{label}</span>
          </button>
        );
      })}
      {fit.hidden > 0 && (
        <button
          type="button"
          className="tool tb-more"
          data-tool="more"
          title={translate("more")}
          aria-haspopup="menu"
          aria-expanded={overflowMenu !== undefined}
          onClick={openOverflow}
        >
          <IconDots size={24} stroke={1.5} aria-hidden="true" />
          <span>{translate("more")}</span>
        </button>
      )}
      {overflowMenu && (
        <ContextMenu
          x={overflowMenu.x}
          y={overflowMenu.y}
          items={overflowItems()}
          onClose={() => setOverflowMenu(undefined)}
          host={p.menuHost}
        />
      )}
      <label className="tb-search">
        <IconSearch size={16} aria-hidden="true" />
        <input
          type="search"
          value={p.search}
          placeholder={translate("search_downloads")}
          aria-label={translate("search_downloads")}
          onChange={(event) => p.setSearch(event.target.value)}
        />
      </label>
    </div>
  );
});
