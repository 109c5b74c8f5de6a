import { IconPlayerPause, IconSquare } from "@tabler/icons-react";
import type { CSSProperties, ReactNode } from "react";
import { isActive, type DownloadSnapshot } from "../../backend/types";
import { formatSpeed, localizeDigits, partSeparator, statusText, translate } from "../../i18n";
import { ProgressBar } from "./ProgressBar";
import { isSegmented, rowPercent } from "./rowText";

// Drawn once for every row (React skips an element it was handed before).
const PAUSED_ICON = <IconSquare size={12} aria-hidden="true" />;
const QUEUED_ICON = <IconPlayerPause size={12} aria-hidden="true" />;

// The status column: percent (for themes), a label by status and the progress bar.
export function StatusCell({ download: d }: { download: DownloadSnapshot }) {
  const percent = rowPercent(d);
  const known = d.size !== null;
  const completed = d.status === "completed";
  const active = isActive(d.status);
  const pct = `${localizeDigits(percent)}%`;

  let main: ReactNode;
  let sub: string | undefined;
  switch (d.status) {
    case "completed":
      main = statusText("completed");
      break;
    case "failed":
      main = statusText("failed");
      sub = d.error ?? undefined;
      break;
    case "paused":
      main = (
        <>
          {PAUSED_ICON}
          {statusText("paused")}
          {known && partSeparator() + pct}
        </>
      );
      break;
    case "queued":
      main = (
        <>
          {QUEUED_ICON}
          {d.queue_id === null ? translate("waiting_slot") : statusText("queued")}
        </>
      );
      break;
    default:
      main = known ? pct : statusText(d.status);
      sub = d.status === "retrying" ? translate("reconnecting") : formatSpeed(d.speed) || undefined;
  }

  return (
    <div className="status" style={{ "--pct": completed || known ? percent : 0 } as CSSProperties}>
      <span className="pct">{known || completed ? pct : "—"}</span>
      <span
        className={d.status === "failed" ? "lbl err" : "lbl"}
        title={d.status === "failed" ? (d.error ?? undefined) : undefined}
      >
        <span className="lbl-main">{main}</span>
        {sub && (
          <span className="sub" dir="auto">
            {sub}
          </span>
        )}
      </span>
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
