import { memo, useRef, type RefObject } from "react";
import { IconCalendarTime } from "@tabler/icons-react";
import type { DiskSpace, Settings } from "../../backend/types";
import { formatSize, localizeDigits, translate, type TextKey } from "../../i18n";
import { connectionCapacity, speedOrZero, type DownloadStats } from "./downloadStats";
import { Held } from "./Held";
import { Orbit } from "./Orbit";
import { useOnScreen } from "./useOnScreen";

export interface StatsBarProps {
  stats: DownloadStats;
  totalSpeed: number;
  settings: Settings | undefined;
  disk: DiskSpace | undefined;
}

// Counts and figures below the graph (hidden unless a theme reveals it and its children).
export const StatsBar = memo(function StatsBar(props: StatsBarProps) {
  const block = useRef<HTMLDivElement>(null);
  const shown = useOnScreen(block);
  return (
    <Held shown={shown}>
      <StatsBlock {...props} block={block} />
    </Held>
  );
});

function StatsBlock({
  stats,
  totalSpeed,
  settings,
  disk,
  block,
}: StatsBarProps & { block: RefObject<HTMLDivElement | null> }) {
  const cell = (className: string, label: TextKey, value: number) => (
    <div className={`st-cell st-num ${className}`}>
      <small>{translate(label)}</small>
      <b>{localizeDigits(value)}</b>
    </div>
  );
  const words: [string, TextKey, number][] = [
    ["st-w-active", "ins_n_active_lc", stats.active],
    ["st-w-paused", "ins_n_paused_lc", stats.paused],
    ["st-w-done", "ins_n_completed_lc", stats.completed],
    ["st-w-failed", "ins_n_failed_lc", stats.failed],
    ["st-w-queued", "ins_n_queued_lc", stats.queued],
  ];
  return (
    <div ref={block} className="ins-stats">
      <div className="st-logo">
        <Orbit fraction={stats.active > 0 ? 0.7 : 0.15} />
      </div>
      <div className="st-items">{translate("ins_n_items", { n: stats.items })}</div>
      <div className="st-active">{translate("ins_n_active_downloads", { n: stats.active })}</div>
      <div className="st-cell st-speed">
        <small>{translate("ins_total_speed")}</small>
        <b>{speedOrZero(totalSpeed)}</b>
      </div>
      <div className="st-cell st-num st-conn">
        <small>{translate("ins_connections")}</small>
        <b>
          {localizeDigits(stats.conns)} <em>/ {localizeDigits(connectionCapacity(settings))}</em>
        </b>
      </div>
      <div className="st-cell st-disk">
        <small>{translate("ins_disk_usage")}</small>
        <b>
          {disk ? formatSize(disk.free) : "—"} <em>{translate("ins_free")}</em>
        </b>
      </div>
      {cell("st-n-active", "ins_active_downloads", stats.active)}
      {cell("st-n-queued", "ins_queued", stats.queued)}
      {cell("st-n-done", "ins_completed", stats.completed)}
      {cell("st-n-failed", "ins_failed", stats.failed)}
      {words.map(([className, key, n]) => (
        <span key={className} className={`st-word ${className}`}>
          {translate(key, { n })}
        </span>
      ))}
      <span className="grow" />
      <div className="st-sched">
        <IconCalendarTime size={16} aria-hidden="true" />
        {stats.queued > 0 ? translate("ins_n_waiting", { n: stats.queued }) : translate("ins_no_waiting")}
      </div>
      <div className="st-total">{speedOrZero(totalSpeed)}</div>
    </div>
  );
}
