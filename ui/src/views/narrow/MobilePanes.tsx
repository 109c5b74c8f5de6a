import { useEffect, useRef, useState, type CSSProperties, type ReactNode } from "react";
import type { DownloadSnapshot } from "../../backend/types";
import { isRtl, localizeDigits, translate } from "../../i18n";
import type { ListFilter } from "../sidebar/listFilter";

export interface MobilePanesProps {
  rows: readonly DownloadSnapshot[];
  listEmpty: boolean;
  filter: ListFilter;
  animations: boolean;
  // Draws the table of one pane; `empty` replaces its empty state.
  table: (rows: DownloadSnapshot[], empty: ReactNode | undefined) => ReactNode;
}

// The narrow layout's list: unfinished and completed rows in two panes side by side, under two tabs
// whose indicator follows the strip as it scrolls.
export function MobilePanes({ rows, listEmpty, filter, animations, table }: MobilePanesProps) {
  const strip = useRef<HTMLDivElement>(null);
  const [progress, setProgress] = useState(0);
  const unfinished = rows.filter((d) => d.status !== "completed");
  const completed = rows.filter((d) => d.status === "completed");

  const scrollTo = (pane: 0 | 1) => {
    const el = strip.current;
    if (!el) return;
    const left = pane * el.clientWidth * (isRtl() ? -1 : 1);
    el.scrollTo({ left, behavior: animations ? "smooth" : "auto" });
  };

  useEffect(() => {
    if (filter.kind === "unfinished") scrollTo(0);
    else if (filter.kind === "finished") scrollTo(1);
    // Only a change of filter moves the strip.
  }, [filter]);

  const onScroll = () => {
    const el = strip.current;
    if (el && el.clientWidth) setProgress(Math.min(1, Math.abs(el.scrollLeft) / el.clientWidth));
  };

  const emptyText = (key: "no_active" | "no_completed") =>
    listEmpty ? undefined : <div className="empty pane-empty">{translate(key)}</div>;

  return (
    <div className="panes mobile-only" style={{ "--p": progress } as CSSProperties}>
      <div className="pane-tabs" role="tablist">
        <button type="button" role="tab" aria-selected={progress < 0.5} onClick={() => scrollTo(0)}>
          {translate("tab_downloading")} <span className="count">{localizeDigits(unfinished.length)}</span>
        </button>
        <button type="button" role="tab" aria-selected={progress >= 0.5} onClick={() => scrollTo(1)}>
          {translate("tab_completed")} <span className="count">{localizeDigits(completed.length)}</span>
        </button>
        <i className="pane-ind" />
      </div>
      <div className="pane-strip" ref={strip} onScroll={onScroll}>
        <div className="pane">{table(unfinished, emptyText("no_active"))}</div>
        <div className="pane">{table(completed, emptyText("no_completed"))}</div>
      </div>
    </div>
  );
}
