import { memo, useRef, type RefObject } from "react";
import type { DiskSpace } from "../../backend/types";
import { formatSize, localizeDigits, translate } from "../../i18n";
import type { DownloadStats } from "./downloadStats";
import { speedOrZero } from "./downloadStats";
import { Held } from "./Held";
import { useOnScreen } from "./useOnScreen";

// One line of key figures above the table (hidden unless a theme reveals it and its children).
export const InsightStrip = memo(function InsightStrip(props: StripProps) {
  const block = useRef<HTMLDivElement>(null);
  const shown = useOnScreen(block);
  return (
    <Held shown={shown}>
      <StripBlock {...props} block={block} />
    </Held>
  );
});

interface StripProps {
  stats: DownloadStats;
  totalSpeed: number;
  disk: DiskSpace | undefined;
}

function StripBlock({ stats, totalSpeed, disk, block }: StripProps & { block: RefObject<HTMLDivElement | null> }) {
  return (
    <div ref={block} className="ins-strip" aria-hidden="true">
      <div className="is-active">{translate("ins_n_active_downloads", { n: stats.active })}</div>
      <div className="is-speed">
        <b>{speedOrZero(totalSpeed)}</b>
        <small>{translate("current_speed")}</small>
      </div>
      <div className="is-free">
        <b>{disk ? formatSize(disk.free) : "—"}</b>
        <small>{translate("ins_free_space")}</small>
      </div>
      <div className="is-next">
        {translate("ins_next_in_queue")} <b>{localizeDigits(stats.queued)}</b>
      </div>
    </div>
  );
}
