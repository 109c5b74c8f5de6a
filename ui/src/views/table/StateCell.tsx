import { isActive, type DownloadSnapshot } from "../../backend/types";
import { formatSpeed, statusText } from "../../i18n";

// The state column (for themes): the status in words and, while running, the speed in brackets.
export function StateCell({ download: d }: { download: DownloadSnapshot }) {
  const active = isActive(d.status);
  const speed = active ? formatSpeed(d.speed) : "";
  return (
    <span className="state" title={d.status === "failed" ? (d.error ?? undefined) : undefined}>
      {statusText(active ? "downloading" : d.status)}
      {speed && <small> ({speed})</small>}
    </span>
  );
}
