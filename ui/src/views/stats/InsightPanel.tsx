import { memo, useRef, type RefObject } from "react";
import { IconDownload } from "@tabler/icons-react";
import type { Settings } from "../../backend/types";
import { formatSize, formatSpeed, localizeDigits, translate } from "../../i18n";
import { connectionCapacity, splitSpeed, type DownloadStats } from "./downloadStats";
import { Orbit } from "./Orbit";
import { Sparkline } from "./Sparkline";
import { Held } from "./Held";
import { useOnScreen } from "./useOnScreen";
import { useSamples } from "./useSamples";

const SAMPLES = 40;
const MAX_DOTS = 32;

// Four cards at the end side of the window (hidden unless a theme reveals them).
export const InsightPanel = memo(function InsightPanel(props: InsightProps) {
  const block = useRef<HTMLElement>(null);
  const shown = useOnScreen(block);
  const samples = useSamples(SAMPLES, props.totalSpeed, shown);
  return (
    <Held shown={shown}>
      <PanelBlock {...props} block={block} samples={samples} />
    </Held>
  );
});

interface InsightProps {
  stats: DownloadStats;
  totalSpeed: number;
  settings: Settings | undefined;
}

function PanelBlock({
  stats,
  totalSpeed,
  settings,
  block,
  samples,
}: InsightProps & { block: RefObject<HTMLElement | null>; samples: number[] }) {
  const top = Math.max(...samples, totalSpeed, 1);
  const capacity = connectionCapacity(settings);
  const dots = Math.min(MAX_DOTS, capacity);
  const lit = Math.round((Math.min(stats.conns, capacity) / capacity) * dots);
  const speed = splitSpeed(totalSpeed);
  const limit = settings?.speed_limit_kib ?? 0;
  return (
    <aside ref={block} className="ins-panel desktop-only">
      <div className="ip-card ip-net">
        <h4>{translate("ins_network_activity")}</h4>
        <Orbit fraction={totalSpeed / top} />
        <div className="ip-big">
          <b>{speed.number}</b> <small>{speed.unit}</small>
        </div>
        <div className="ip-lbl">
          <IconDownload size={14} aria-hidden="true" />
          {translate("ins_download")}
        </div>
      </div>
      <div className="ip-card ip-conn">
        <h4>{translate("ins_active_connections")}</h4>
        <div className="ip-big">
          <b>{localizeDigits(stats.conns)}</b> <small>/ {localizeDigits(capacity)}</small>
        </div>
        <div className="ip-dots">
          {Array.from({ length: dots }, (_, i) => (
            <i key={i} className={i < lit ? "on" : undefined} />
          ))}
        </div>
      </div>
      <div className="ip-card ip-bw">
        <h4>{translate("ins_bandwidth_profile")}</h4>
        <div className="ip-val">
          {limit > 0 ? translate("ins_limited_to", { speed: formatSpeed(limit * 1024) }) : translate("ins_unlimited")}
        </div>
        <Sparkline history={samples} />
      </div>
      <div className="ip-card ip-today">
        <h4>{translate("ins_todays_data")}</h4>
        <div className="ip-lbl">{translate("ins_downloaded")}</div>
        <div className="ip-val">{formatSize(stats.today)}</div>
        <div className="ip-lbl">{translate("ins_completed")}</div>
        <div className="ip-val">{localizeDigits(stats.completed)}</div>
        <Orbit fraction={stats.items ? stats.completed / stats.items : 0} />
      </div>
    </aside>
  );
}
