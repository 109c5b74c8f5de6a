import { useEffect, useMemo, useRef, useState } from "react";
import { backend } from "../backend";
import type { DownloadSnapshot } from "../backend/types";
import { CheckButton } from "../components/CheckButton";
import { formatDate, formatSize, translate } from "../i18n";
import { Dialog } from "../components/frame/Dialog";
import type { DiskCleanerDialogProps } from "./viewProps";

// Finished downloads, largest first; an unknown size counts as 0 and equal sizes keep list order.
function cleanable(downloads: readonly DownloadSnapshot[]): DownloadSnapshot[] {
  return downloads
    .filter((d) => d.status === "completed")
    .map((d, index) => ({ d, index }))
    .sort((a, b) => (b.d.size ?? 0) - (a.d.size ?? 0) || a.index - b.index)
    .map(({ d }) => d);
}

// Rows put on the page at a time. The list may hold hundreds of finished downloads, and laying them
// all out made the window wait half a second before it could show; this many fill a tall monitor,
// so the window measures itself as with the whole list, and more come as the list scrolls.
const ROWS_AT_A_TIME = 60;

// Deletes chosen finished files from disk together with their entries.
export function DiskCleanerDialog({ downloads, onClose }: DiskCleanerDialogProps) {
  const listed = useMemo(() => cleanable(downloads), [downloads]);
  const [selection, setSelection] = useState<ReadonlySet<number>>(new Set());
  const [busy, setBusy] = useState(false);
  const [rows, setRows] = useState(ROWS_AT_A_TIME);
  const more = useRef<HTMLDivElement>(null);

  // The next rows come once the end of those shown nears the visible part of the list. Observed
  // anew after each step, so a list scrolled far at once keeps growing until it reaches the view.
  const complete = rows >= listed.length;
  useEffect(() => {
    const end = more.current;
    if (complete || !end) return undefined;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) setRows((n) => n + ROWS_AT_A_TIME);
      },
      { root: end.parentElement, rootMargin: "0px 0px 50% 0px" },
    );
    observer.observe(end);
    return () => observer.disconnect();
  }, [rows, complete]);

  // A download that left the finished list (removed, or downloaded again) leaves the selection:
  // should it finish once more, it comes back unselected.
  useEffect(() => {
    const ids = new Set(listed.map((d) => d.id));
    setSelection((current) => ([...current].every((id) => ids.has(id)) ? current : new Set([...current].filter((id) => ids.has(id)))));
  }, [listed]);

  const chosen = listed.filter((d) => selection.has(d.id));
  const total = chosen.reduce((sum, d) => sum + (d.size ?? 0), 0);

  const flip = (id: number) =>
    setSelection((current) => {
      const next = new Set(current);
      if (!next.delete(id)) next.add(id);
      return next;
    });

  // The list shown may lag behind the native side by an event. Only ids that the native side still
  // lists as finished are removed: a download restarted meanwhile would otherwise be cancelled and
  // dropped from the list.
  const clean = async () => {
    setBusy(true);
    try {
      const current = await backend.list();
      const stillFinished = new Set(current.filter((d) => d.status === "completed").map((d) => d.id));
      const ids = chosen.map((d) => d.id).filter((id) => stillFinished.has(id));
      if (ids.length === 0) return;
      await backend.remove(ids, true);
      onClose();
    } catch {
      // Nothing is shown; the dialog stays open with its selection.
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog
      wide
      title={translate("disk_cleaner")}
      onClose={onClose}
      footer={
        <>
          <button type="button" className="btn" onClick={() => setSelection(new Set(listed.map((d) => d.id)))}>
            {translate("select_all")}
          </button>
          <button type="button" className="btn danger" disabled={chosen.length === 0 || busy} onClick={() => void clean()}>
            {translate("delete_files_btn", { size: formatSize(total) })}
          </button>
        </>
      }
    >
      <div className="content cleaner-form">
        <p className="hint">{translate("cleaner_hint")}</p>
        {listed.length === 0 ? (
          <p className="hint">{translate("nothing_clean")}</p>
        ) : (
          <div className="list">
            {listed.slice(0, rows).map((d) => (
              <div key={d.id} className={selection.has(d.id) ? "list-row on" : "list-row"} onClick={() => flip(d.id)}>
                <CheckButton on={selection.has(d.id)} onChange={() => flip(d.id)} label={d.file_name} />
                <span className="lr-name" dir="auto">
                  {d.file_name}
                </span>
                <span className="lr-size">{formatSize(d.size)}</span>
                <span className="lr-date">{formatDate(d.finished_at)}</span>
              </div>
            ))}
            {!complete && <div className="list-more" ref={more} aria-hidden="true" />}
          </div>
        )}
      </div>
    </Dialog>
  );
}
