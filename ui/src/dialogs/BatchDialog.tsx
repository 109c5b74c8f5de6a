import { useEffect, useRef, useState } from "react";
import { backend } from "../backend";
import { translate, uniqueLinks } from "../i18n";
import { QueueSelect } from "../components/QueueSelect";
import { Dialog } from "../components/frame/Dialog";
import type { BatchDialogProps } from "./viewProps";

function ignore(): void {}

const ANY_LINK = /https?:\/\//i;

// Many downloads from free text: every distinct http or https link in it becomes one download,
// started at once or put into a queue that is then started.
export function BatchDialog({ request, queues, onClose, onError }: BatchDialogProps) {
  const [text, setText] = useState(request.text ?? "");
  const [queueId, setQueueId] = useState(queues[0]?.id ?? 1);
  const [busy, setBusy] = useState(false);
  // Links this dialog has added already. After a failure part-way, the next attempt adds only the
  // rest: the engine would otherwise get the first links twice.
  const [added, setAdded] = useState<ReadonlySet<string>>(new Set());
  const typedText = useRef(text);
  typedText.current = text;

  // The clipboard's text ends its line, so the caret (at the end of a value set from outside) waits
  // on a line of its own: a list pasted next starts there instead of being joined to the last link.
  useEffect(() => {
    if (request.text !== undefined) return;
    backend.readClipboard().then((clip) => {
      if (clip && ANY_LINK.test(clip) && typedText.current === "") setText(clip.endsWith("\n") ? clip : `${clip}\n`);
    }, ignore);
    // Read once, when the dialog opens.
  }, []);

  const links = uniqueLinks(text).filter((link) => !added.has(link));

  const loadFile = () => {
    backend.importTextFile().then((fileText) => {
      if (fileText === undefined) return;
      setText((present) => (present.trim() !== "" ? `${present}\n${fileText}` : fileText));
    }, onError);
  };

  // One add after the other, in text order, so a queue gets its items in that order. The first
  // failure stops the run; what was added stays added and is remembered.
  const addAll = async (toQueue: boolean) => {
    setBusy(true);
    try {
      for (const url of links) {
        await backend.add(toQueue ? { url, start: false, queue_id: queueId } : { url, start: true, queue_id: null });
        setAdded((done) => new Set(done).add(url));
      }
      // The links are in the queue whether or not it starts; it can be started from the Queues dialog.
      if (toQueue) await backend.startQueue(queueId).catch(ignore);
      onClose();
    } catch (error) {
      onError(error);
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog
      title={translate("batch_title")}
      onClose={onClose}
      footer={
        <>
          <button type="button" className="btn batch-load" onClick={loadFile}>
            {translate("load_txt")}
          </button>
          <button type="button" className="btn" disabled={links.length === 0 || busy} onClick={() => void addAll(true)}>
            {translate("add_to_queue_btn")}
          </button>
          <button type="button" className="btn primary" disabled={links.length === 0 || busy} onClick={() => void addAll(false)}>
            {translate("start_all_n", { n: links.length })}
          </button>
        </>
      }
    >
      <div className="content batch-form">
        <p className="hint">{translate("batch_hint")}</p>
        <textarea
          rows={8}
          dir="ltr"
          autoFocus
          spellCheck={false}
          aria-label={translate("batch_title")}
          value={text}
          onChange={(e) => setText(e.target.value)}
        />
        <label className="field">
          <span className="f-lbl">{translate("queue")}</span>
          <QueueSelect queues={queues} value={queueId} onChange={setQueueId} />
        </label>
      </div>
    </Dialog>
  );
}
