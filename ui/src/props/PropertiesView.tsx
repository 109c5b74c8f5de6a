import type { PropertiesViewProps } from "../dialogs/viewProps";
import { formatSize, localizeDigits, percentDone, statusText, translate } from "../i18n";
import { Dialog } from "../shell/Dialog";

// Placeholder until the Properties view is built: the frame, the title and a few figures.
export function PropertiesView({ download, onClose, frame }: PropertiesViewProps) {
  return (
    <Dialog
      frame={frame}
      wide
      title={
        <span className="props-title" dir="auto">
          {localizeDigits(percentDone(download))}% {download.file_name}
        </span>
      }
      onClose={onClose}
      footer={
        <button type="button" className="btn primary" onClick={onClose}>
          {translate("close")}
        </button>
      }
    >
      <div className="content placeholder-body">
        <dl className="kv compact">
          <div className="kv-row">
            <dt>{translate("p_status")}</dt>
            <dd>{statusText(download.status)}</dd>
          </div>
          <div className="kv-row">
            <dt>{translate("p_file_size")}</dt>
            <dd>{formatSize(download.size)}</dd>
          </div>
          <div className="kv-row">
            <dt>{translate("p_downloaded")}</dt>
            <dd>{formatSize(download.downloaded)}</dd>
          </div>
        </dl>
      </div>
    </Dialog>
  );
}
