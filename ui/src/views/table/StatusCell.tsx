import { IconPlayerPause, IconSquare } from "@tabler/icons-react";
import type { CSSProperties } from "react";
import { isActive, type DownloadSnapshot } from "../../backend/types";
import { localizeDigits } from "../../i18n";
import { ProgressBar } from "./ProgressBar";
import { isSegmented, reasonText, rowPercent, statusLabel, type StatusLabelParts } from "./rowText";

// Drawn once for every row (React skips an element it was handed before).
const ICONS = {
  paused: <IconSquare size={12} aria-hidden="true" />,
  queued: <IconPlayerPause size={12} aria-hidden="true" />,
};

// The label of the status column: the main part and, beside it or on a second line when the column
// is narrower than both, the sub part and the reason, which is the tooltip too. The table's column
// fit draws it with its widest texts (and no reason).
export function StatusLabel({ parts }: { parts: StatusLabelParts }) {
  const reason = reasonText(parts);
  return (
    <span className={parts.error ? "lbl err" : "lbl"} title={parts.reason}>
      <span className="lbl-main">
        {parts.icon && ICONS[parts.icon]}
        {parts.main}
      </span>
      {parts.sub && (
        <span className="sub" dir="auto">
          {parts.sub}
        </span>
      )}
      {reason && (
        <span className="sub reason" dir="auto">
          {reason}
        </span>
      )}
    </span>
  );
}

// The status column: percent (for themes), a label by status and the progress bar.
export function StatusCell({ download: d }: { download: DownloadSnapshot }) {
  const percent = rowPercent(d);
  const known = d.size !== null;
  const completed = d.status === "completed";
  const active = isActive(d.status);
  const pct = `${localizeDigits(percent)}%`;

  return (
    <div className="status" style={{ "--pct": completed || known ? percent : 0 } as CSSProperties}>
      <span className="pct">{known || completed ? pct : "—"}</span>
      <StatusLabel parts={statusLabel(d)} />
      <ProgressBar
        download={d}
        percent={percent}
        segmented={isSegmented(d)}
        indeterminate={!known && active}
        hidden={!(active || d.status === "paused")}
      />
    </div>
  );
}
