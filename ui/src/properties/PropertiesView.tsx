import { memo } from "react";
import { backend } from "../backend";
import { isActive, type DownloadSnapshot } from "../backend/types";
import {
  categoryLabel,
  formatDateTime,
  formatDuration,
  formatSize,
  formatSpeed,
  localizeDigits,
  percentDone,
  statusText,
  translate,
  type TextKey,
} from "../i18n";
import { Dialog } from "../components/frame/Dialog";
import type { FrameMode } from "../components/frame/frameMode";
import { ConnectionMap } from "./ConnectionMap";
import { DragTile } from "./DragTile";

// The Properties view draws itself in the Dialog frame: in a Properties window of its own, or
// inside the main window when no window could be made.
export interface PropertiesViewProps {
  download: DownloadSnapshot;
  onClose: () => void;
  onError: (error: unknown) => void;
  frame?: FrameMode;
  // The language the texts are drawn in (currentLanguage()): the view is compared by its props,
  // and a new language must draw it again though the download is the same.
  language: string;
}

// Compared by its texts, the key's among them (the language may change): a progress event renders
// again only the rows whose figures changed.
const KeyValue = memo(function KeyValue({ name, value, ltr, danger }: { name: string; value: string; ltr?: boolean; danger?: boolean }) {
  return (
    <div className="kv-row">
      <dt>{name}</dt>
      <dd dir={ltr ? "ltr" : "auto"} className={danger ? "danger" : undefined}>
        {value}
      </dd>
    </div>
  );
});

function Row({ label, children, ltr, danger }: { label: TextKey; children: string; ltr?: boolean; danger?: boolean }) {
  return <KeyValue name={translate(label)} value={children} ltr={ltr} danger={danger} />;
}

// The details of one download, drawn afresh from its snapshot on every change: figures, progress,
// the connection map and Pause or Resume. Compared by its props: a window that nobody sees renders
// again when its title or tray ring follows the percent, but keeps showing the snapshot it drew, and
// its view then does no work at all (no figures formatted, no rows compared).
export const PropertiesView = memo(function PropertiesView({ download, onClose, onError, frame }: PropertiesViewProps) {
  const percent = percentDone(download);
  const active = isActive(download.status);
  const completed = download.status === "completed";
  const failed = download.status === "failed";
  const showMap = (download.size ?? 0) > 0 && download.segments.length > 0;
  const pausable = active || download.status === "queued";
  const eta = active ? formatDuration(download.eta) : "";
  // A running download has no error of its own; while it waits to try again, the one it waits out.
  const waiting = active && (download.retry_in ?? null) !== null;
  const lastError = download.error ?? (waiting ? download.retry_error : null);

  const toggle = () => {
    const call = pausable ? backend.pause([download.id]) : backend.start([download.id]);
    call.catch(onError);
  };

  return (
    <Dialog
      frame={frame}
      wide
      title={
        // The percent first, whole; the name after it, cut at its end when the title is too narrow
        // (its own direction decides where its end is).
        <span className="props-title">
          <span className="props-pct">{`${localizeDigits(percent)}% `}</span>
          <span className="props-name" dir="auto">
            {download.file_name}
          </span>
        </span>
      }
      onClose={onClose}
      footer={
        <>
          {!completed && (
            <button type="button" className="btn" onClick={toggle}>
              {translate(pausable ? "pause" : "resume")}
            </button>
          )}
          <button type="button" className="btn primary" onClick={onClose}>
            {translate("close")}
          </button>
        </>
      }
    >
      <div className="content props">
        <div className="props-box">
          <div className="props-url" dir="ltr" title={download.url}>
            {download.url}
          </div>
          <dl className="kv compact">
            <Row label="p_status" danger={failed}>
              {statusText(download.status)}
            </Row>
            <Row label="p_file_size">{formatSize(download.size)}</Row>
            <Row label="p_downloaded">{`${formatSize(download.downloaded)} (${localizeDigits(percent)}%)`}</Row>
            <Row label="p_rate">{active && download.speed > 0 ? formatSpeed(download.speed) : "—"}</Row>
            <Row label="p_time_left">{eta || "—"}</Row>
            <Row label="p_resume">{translate(download.resumable ? "yes" : "no")}</Row>
            <Row label="p_saved_to" ltr>
              {download.save_dir}
            </Row>
            <Row label="category">{categoryLabel(download.category)}</Row>
            <Row label="p_added">{formatDateTime(download.created_at)}</Row>
            {download.finished_at && <Row label="p_finished">{formatDateTime(download.finished_at)}</Row>}
            {lastError && (
              <Row label="p_error" danger>
                {lastError}
              </Row>
            )}
            {waiting && <Row label="p_next_try">{translate("in_time", { time: formatDuration(download.retry_in) })}</Row>}
            {download.description && <Row label="description">{download.description}</Row>}
          </dl>
        </div>

        {completed && backend.inShell && <DragTile download={download} onError={onError} />}

        <div className="props-progress" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent}>
          <i style={{ transform: `scaleX(${percent / 100})` }} />
        </div>

        {showMap ? (
          <ConnectionMap download={download} active={active} />
        ) : (
          !completed && <p className="hint">{translate("conn_none")}</p>
        )}
      </div>
    </Dialog>
  );
});
