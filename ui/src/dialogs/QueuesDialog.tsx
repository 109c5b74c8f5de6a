import { IconPlayerPlay, IconPlayerStop, IconPlus } from "@tabler/icons-react";
import { useState } from "react";
import { backend } from "../backend";
import type { Queue, Schedule } from "../backend/types";
import { NumberField } from "../components/NumberField";
import { localizeDigits, translate } from "../i18n";
import { Dialog } from "../components/frame/Dialog";
import { QueueFilesTab } from "./queues/QueueFilesTab";
import { copyQueue, newQueueRecord } from "./queues/queueRecords";
import { QueueScheduleTab } from "./queues/QueueScheduleTab";
import type { QueuesDialogProps } from "./viewProps";

type Tab = "files" | "schedule";

// Edits one queue at a time in a working copy: name, files at the same time and timetable go to
// the native side with Apply (or Start now); starting, stopping, deleting, creating, reordering and
// removing files act at once and come back through the refreshed queue list.
export function QueuesDialog({ queues, downloads, id, tab, onClose, onError }: QueuesDialogProps) {
  const [selectedId, setSelectedId] = useState<number | undefined>(id ?? queues[0]?.id);
  const [shownTab, setShownTab] = useState<Tab>(tab === "schedule" ? "schedule" : "files");
  // A queue just created is shown before the refreshed list holds it.
  const [created, setCreated] = useState<Queue>();
  const shown =
    queues.find((q) => q.id === selectedId) ?? (created && created.id === selectedId ? created : undefined) ?? queues[0];
  const [working, setWorking] = useState<Queue | undefined>(shown && copyQueue(shown));
  const [seen, setSeen] = useState({ queues, shown });

  // Another queue shown: a fresh copy, unsaved edits dropped. The same queue in a new list: the
  // edits stay, running state and files come from the list.
  if (seen.queues !== queues || seen.shown !== shown) {
    setSeen({ queues, shown });
    if (!shown) setWorking(undefined);
    else if (working?.id !== shown.id) setWorking(copyQueue(shown));
    else setWorking({ ...working, running: shown.running, items: [...shown.items] });
  }

  const edit = (patch: Partial<Queue>) => setWorking((w) => (w ? { ...w, ...patch } : w));
  const editSchedule = (patch: Partial<Schedule>) => setWorking((w) => (w ? { ...w, schedule: { ...w.schedule, ...patch } } : w));

  // The files are taken from the native side's current record, not from the working copy: files
  // added, moved or removed elsewhere since the list was last read stay as they are now. A queue
  // deleted elsewhere is not saved again (the native side would make it anew).
  const save = async (copy: Queue): Promise<Queue | undefined> => {
    const stored = (await backend.queues()).find((q) => q.id === copy.id);
    if (!stored) return undefined;
    const saved = await backend.saveQueue({ ...copy, items: stored.items, running: stored.running });
    setWorking((w) => (w && w.id === saved.id ? copyQueue(saved) : w));
    return saved;
  };

  const apply = (copy: Queue) => {
    save(copy).catch(onError);
  };
  const startNow = (copy: Queue) => {
    save(copy)
      .then((saved) => (saved ? backend.startQueue(saved.id) : undefined))
      .catch(onError);
  };
  const stop = (copy: Queue) => {
    backend.stopQueue(copy.id).catch(onError);
  };
  const remove = (copy: Queue) => {
    backend.deleteQueue(copy.id).then(() => setSelectedId(queues.find((q) => q.id !== copy.id)?.id), onError);
  };
  const createQueue = () => {
    const record = newQueueRecord(queues[0], translate("q_default_name", { n: queues.length + 1 }));
    backend.saveQueue(record).then((stored) => {
      setCreated(stored);
      setSelectedId(stored.id);
    }, onError);
  };

  // The working copy's files in queue order; ids that name no download are skipped.
  const byId = new Map(downloads.map((d) => [d.id, d]));
  const files = working ? working.items.flatMap((itemId) => byId.get(itemId) ?? []) : [];

  return (
    <Dialog
      wide
      title={translate("q_title")}
      onClose={onClose}
      footer={
        working && (
          <>
            {!working.builtin && (
              <button type="button" className="btn danger" onClick={() => remove(working)}>
                {translate("q_delete")}
              </button>
            )}
            <span className="grow" />
            {working.running ? (
              <button type="button" className="btn" onClick={() => stop(working)}>
                <IconPlayerStop size={16} stroke={1.75} />
                {translate("q_stop")}
              </button>
            ) : (
              <button type="button" className="btn" onClick={() => startNow(working)}>
                <IconPlayerPlay size={16} stroke={1.75} />
                {translate("q_start")}
              </button>
            )}
            <button type="button" className="btn primary" onClick={() => apply(working)}>
              {translate("apply")}
            </button>
          </>
        )
      }
    >
      <div className="content q-layout">
        <div className="q-list">
          {queues.map((queue) => (
            <button
              key={queue.id}
              type="button"
              className={queue.id === working?.id ? "q-row on" : "q-row"}
              aria-current={queue.id === working?.id || undefined}
              onClick={() => setSelectedId(queue.id)}
            >
              <span className="q-name" dir="auto">
                {queue.name}
              </span>
              <span className="q-count">{queue.running ? translate("running") : localizeDigits(queue.items.length)}</span>
            </button>
          ))}
          <button type="button" className="q-row q-new" onClick={createQueue}>
            <IconPlus size={16} stroke={1.75} />
            <span className="q-name">{translate("q_new")}</span>
          </button>
        </div>

        {working && (
          <div className="q-editor">
            <div className="field-row">
              <label className="field">
                <span className="f-lbl">{translate("o_name")}</span>
                <input type="text" dir="auto" value={working.name} onChange={(e) => edit({ name: e.target.value })} />
              </label>
              <label className="field q-concurrent">
                <span className="f-lbl">{translate("q_concurrent")}</span>
                <NumberField value={working.max_concurrent} min={1} max={32} onChange={(n) => edit({ max_concurrent: n ?? 1 })} />
              </label>
            </div>

            <div className="tabs" role="tablist">
              <button
                type="button"
                role="tab"
                aria-selected={shownTab === "files"}
                className={shownTab === "files" ? "tab on" : "tab"}
                onClick={() => setShownTab("files")}
              >
                {translate("q_files", { n: files.length })}
              </button>
              <button
                type="button"
                role="tab"
                aria-selected={shownTab === "schedule"}
                className={shownTab === "schedule" ? "tab on" : "tab"}
                onClick={() => setShownTab("schedule")}
              >
                {translate("schedule")}
              </button>
            </div>

            <div className="q-tab" role="tabpanel">
              {shownTab === "files" ? (
                <QueueFilesTab
                  files={files}
                  onMove={(itemId, delta) => backend.moveInQueue(working.id, itemId, delta).catch(onError)}
                  onRemove={(itemId) => backend.setQueue([itemId], null).catch(onError)}
                />
              ) : (
                <QueueScheduleTab schedule={working.schedule} onChange={editSchedule} />
              )}
            </div>
          </div>
        )}
      </div>
    </Dialog>
  );
}
