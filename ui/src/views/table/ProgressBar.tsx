import type { DownloadSnapshot } from "../../backend/types";
import { SegmentBars } from "./SegmentBars";

export interface ProgressBarProps {
  download: DownloadSnapshot;
  percent: number;
  segmented: boolean;
  indeterminate: boolean;
  hidden: boolean;
}

export function ProgressBar({ download, percent, segmented, indeterminate, hidden }: ProgressBarProps) {
  if (segmented && !indeterminate) {
    return (
      <div
        className={hidden ? "bar segbar hidden" : "bar segbar"}
        dir="ltr"
        role="progressbar"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent}
      >
        <SegmentBars download={download} percent={percent} />
      </div>
    );
  }
  const classes = ["bar", indeterminate ? "indeterminate" : "", hidden ? "hidden" : ""].filter(Boolean).join(" ");
  return (
    <div className={classes}>
      <i style={indeterminate ? undefined : { transform: `scaleX(${percent / 100})` }} />
    </div>
  );
}
