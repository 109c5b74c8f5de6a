import {
  IconCalendarTime,
  IconClockStop,
  IconCloudDownload,
  IconCopy,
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
import type { FormEvent } from "react";
import { translate, type TextKey } from "../../i18n";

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
}

type Tool = { id: string; key: TextKey; icon: typeof IconPlus; enabled: boolean; run: () => void } | "sep";

export function Toolbar(p: ToolbarProps) {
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
  return (
    <div className="toolbar">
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
      {tools.map((tool, index) => {
        if (tool === "sep") return <span key={index} className="tb-sep" />;
        const Drawn = tool.icon;
        const label = translate(tool.key);
        return (
          <button
            key={tool.id}
            type="button"
            className="tool"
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
}
