import { memo } from "react";
import type { DownloadSnapshot } from "../../backend/types";
import { sameBar, SegmentBars } from "./SegmentBars";

export interface ProgressBarProps {
  download: DownloadSnapshot;
  percent: number;
  segmented: boolean;
  indeterminate: boolean;
  hidden: boolean;
}

function Bar({ download, percent, segmented, indeterminate, hidden }: ProgressBarProps) {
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

// Drawn again when the bar changes: its figures, or the pieces of a bar drawn by pieces.
export const ProgressBar = memo(
  Bar,
  (a, b) =>
    a.percent === b.percent &&
    a.segmented === b.segmented &&
    a.indeterminate === b.indeterminate &&
    a.hidden === b.hidden &&
    (!a.segmented || sameBar(a.download, b.download)),
);
