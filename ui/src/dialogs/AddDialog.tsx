import { IconChevronRight, IconClipboard, IconDownload } from "@tabler/icons-react";
import { useEffect, useRef, useState } from "react";
import { backend } from "../backend";
import type { DiskSpace, ProbeResult } from "../backend/types";
import { CategoryIcon } from "../components/CategoryIcon";
import { NumberField } from "../components/NumberField";
import { QueueSelect } from "../components/QueueSelect";
import { categoryLabel, firstLink, formatDuration, formatSize, partSeparator, translate } from "../i18n";
import { Dialog } from "../components/frame/Dialog";
import { errorText } from "../components/frame/toasts";
import { addOptions, extensionBadge, isValidAddress, saveDirFor, variantLabel } from "./addRules";
import type { AddDialogProps } from "./viewProps";

function ignore(): void {}

// Probes wait until the address has stood still this long.
const PROBE_DELAY_MS = 350;

// A value that was set for one address (by a probe, by the request, or by the user while that
// address stood in the field). It counts only while the field holds that address: a quality, a
// file name or a category never travels to another address, and until a probe answers for the
// address in the field the engine chooses the category and the folder itself.
interface ForAddress<T> {
  value: T;
  address: string;
}

// One address into one download: probe it, show what the server says, let the user adjust, add.
export function AddDialog({ request, settings, queues, onClose, onError }: AddDialogProps) {
  const requestAddress = (request.url ?? "").trim();
  const requestName = request.fileName ?? "";

  const [address, setAddress] = useState(request.url ?? "");
  const [fromClipboard, setFromClipboard] = useState(false);
  const [probe, setProbe] = useState<ForAddress<ProbeResult>>();
  const [probing, setProbing] = useState(false);
  const [probeError, setProbeError] = useState("");
  const [fileName, setFileName] = useState<ForAddress<string>>({ value: requestName, address: requestAddress });
  const [category, setCategory] = useState<ForAddress<string | null>>({ value: null, address: "" });
  const [quality, setQuality] = useState<ForAddress<string>>({ value: "", address: "" });
  // The folder the user (or the request) fixed; while there is none it follows the category.
  const [fixedFolder, setFixedFolder] = useState<string | undefined>(request.saveDir ? request.saveDir : undefined);
  const [queueId, setQueueId] = useState(queues[0]?.id ?? 1);
  const [connections, setConnections] = useState(settings.max_connections);
  const [description, setDescription] = useState("");
  const [probeAgain, setProbeAgain] = useState(0);
  const [moreOpen, setMoreOpen] = useState(false);
  const [disk, setDisk] = useState<DiskSpace>();
  const [adding, setAdding] = useState(false);
  const typed = useRef(false);
  // Numbers the probes; a reply counts only while its number is the latest.
  const probeSerial = useRef(0);

  const current = address.trim();
  const valid = isValidAddress(address);
  const result = probe?.address === current ? probe.value : undefined;
  const shownResult = probe?.value;
  const shownName = fileName.address === current ? fileName.value : "";
  const shownCategory = category.address === current ? category.value : null;
  const shownQuality = quality.address === current ? quality.value : "";
  const folder = fixedFolder ?? (shownCategory === null ? "" : saveDirFor(settings, shownCategory));

  useEffect(() => {
    backend.disk().then((space) => {
      if (space) setDisk(space);
    }, ignore);
    if (requestAddress) return;
    backend.readClipboard().then((text) => {
      const link = firstLink(text);
      if (!link || typed.current) return;
      setAddress(link);
      setFromClipboard(true);
    });
    // Read once per dialog, when it opens.
  }, []);

  // Closing drops any reply still on its way.
  useEffect(
    () => () => {
      probeSerial.current += 1;
    },
    [],
  );

  useEffect(() => {
    const serial = ++probeSerial.current;
    setProbing(false);
    if (!isValidAddress(current)) return undefined;
    const timer = setTimeout(() => {
      setProbing(true);
      setProbeError("");
      const stale = () => serial !== probeSerial.current;
      backend
        .probe(current, request.referrer ?? null, request.headers ?? null)
        .then(
          (reply) => {
            if (stale()) return;
            setProbe({ value: reply, address: current });
            setQuality({ value: reply.variants[0]?.url ?? "", address: current });
            setCategory({ value: reply.category, address: current });
            // A file name that came with the request stays while its own address is probed.
            const keepRequested = requestName !== "" && current === requestAddress;
            setFileName((name) =>
              !keepRequested ? { value: reply.file_name, address: current } : name.address === current ? name : { value: requestName, address: current },
            );
          },
          (error: unknown) => {
            if (!stale()) setProbeError(errorText(error));
          },
        )
        .finally(() => {
          if (!stale()) setProbing(false);
        });
    }, PROBE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [current, probeAgain, request.referrer, request.headers, requestName, requestAddress]);

  const typeAddress = (text: string) => {
    typed.current = true;
    setFromClipboard(false);
    setAddress(text);
  };

  const paste = () => {
    backend.readClipboard().then((text) => {
      const link = firstLink(text);
      if (link && link !== current) {
        typed.current = true;
        setAddress(link);
        setFromClipboard(true);
      } else {
        setProbeAgain((n) => n + 1);
      }
    });
  };

  const browse = () => {
    backend.pickFolder(folder).then((chosen) => {
      if (chosen !== undefined) setFixedFolder(chosen);
    }, onError);
  };

  const add = (start: boolean) => {
    setAdding(true);
    const options = addOptions(
      {
        address,
        fileName: shownName,
        saveDir: folder,
        category: shownCategory,
        queueId,
        connections,
        description,
        variant: result?.stream && shownQuality ? shownQuality : null,
        referrer: request.referrer,
        headers: request.headers,
      },
      settings,
      start,
    );
    backend.add(options).then(onClose, (error: unknown) => {
      setAdding(false);
      onError(error);
    });
  };

  const categoryNames = [...settings.categories.map((c) => c.name), "General"];
  if (shownCategory !== null && !categoryNames.includes(shownCategory)) categoryNames.push(shownCategory);
  const categoryIcon = settings.categories.find((c) => c.name === shownCategory)?.icon;
  const cardName = shownName || shownResult?.file_name || "";
  const used = disk && disk.total > 0 ? (disk.total - disk.free) / disk.total : 0;

  return (
    <Dialog
      title={translate("add_title")}
      onClose={onClose}
      footer={
        <>
          <button type="button" className="btn add-cancel" onClick={onClose}>
            {translate("cancel")}
          </button>
          <button type="button" className="btn add-later" disabled={!valid || adding} onClick={() => add(false)}>
            <span className="t-main">{translate("download_later")}</span>
            <span className="t-alt">{translate("add_queue_btn")}</span>
          </button>
          <button type="button" className="btn primary add-now" disabled={!valid || adding} onClick={() => add(true)}>
            <IconDownload className="t-ico" size={18} stroke={1.75} />
            <span className="t-main">{translate("start_download")}</span>
            <span className="t-alt">{translate("add_now")}</span>
          </button>
        </>
      }
    >
      <div className={moreOpen ? "content add-form more-open" : "content add-form"}>
        <label className="field f-url">
          <span className="f-lbl">{translate("address")}</span>
          <div className="url-wrap">
            <input
              type="text"
              dir="ltr"
              autoFocus
              placeholder="https://…"
              spellCheck={false}
              value={address}
              onChange={(e) => typeAddress(e.target.value)}
            />
            <button type="button" className="url-btn" title={translate("add_paste")} onClick={paste}>
              <IconClipboard className="t-ico" size={16} stroke={1.75} />
              <span className="t-paste">{translate("add_paste")}</span>
              <span className="t-clip">{translate("add_clip")}</span>
              <span className="t-detect">{translate("add_detect")}</span>
              <span className="t-analyze">{translate("add_analyze")}</span>
            </button>
          </div>
        </label>

        {shownResult && !shownResult.stream && (
          <div className="file-card">
            <div className="fc-ico">
              <CategoryIcon icon={categoryIcon} size={30} />
              <span className="fc-ext">{extensionBadge(cardName)}</span>
            </div>
            <div className="fc-txt">
              <div className="fc-name" dir="auto">
                {cardName}
              </div>
              <div className="fc-size">{formatSize(shownResult.size)}</div>
            </div>
          </div>
        )}

        {fromClipboard && <p className="hint">{translate("from_clipboard")}</p>}
        {probing && <p className="hint">{translate("contacting")}</p>}
        {probeError && (
          <p className="error-text" dir="auto">
            {probeError}
          </p>
        )}
        {shownResult && !shownResult.stream && (
          <p className="hint">
            {translate("size_label")} <b>{formatSize(shownResult.size)}</b>
            {partSeparator()}
            {translate(shownResult.resumable ? "resume_ok" : "resume_no")}
          </p>
        )}
        {shownResult?.stream && (
          <p className="hint">
            {translate("stream_video", { len: formatDuration(Math.round(shownResult.duration ?? 0)) })}
            {shownResult.variants.length === 0 && shownResult.size !== null && (
              <>
                {partSeparator()}
                {translate("size_label")} <b>≈ {formatSize(shownResult.size)}</b>
              </>
            )}
          </p>
        )}

        {shownResult?.stream && shownResult.variants.length > 0 && (
          <label className="field f-quality">
            <span className="f-lbl">{translate("quality")}</span>
            <select
              value={shownQuality}
              disabled={result === undefined}
              onChange={(e) => setQuality({ value: e.target.value, address: current })}
            >
              {shownResult.variants.map((variant) => (
                <option key={variant.url} value={variant.url}>
                  {variantLabel(variant)}
                </option>
              ))}
            </select>
          </label>
        )}

        <div className="field-row f-row-cat">
          <label className="field f-cat">
            <span className="f-lbl">{translate("category")}</span>
            <select
              value={shownCategory ?? ""}
              onChange={(e) => setCategory({ value: e.target.value === "" ? null : e.target.value, address: current })}
            >
              <option value="">{translate("detected_auto")}</option>
              {categoryNames.map((name) => (
                <option key={name} value={name}>
                  {categoryLabel(name)}
                </option>
              ))}
            </select>
          </label>
          <label className="field narrow f-conns f-adv">
            <span className="f-lbl">{translate("connections")}</span>
            <NumberField value={connections} min={1} max={64} onChange={(n) => setConnections(n ?? 1)} />
          </label>
        </div>

        <label className="field f-name f-adv">
          <span className="f-lbl">{translate("file_name")}</span>
          <input
            type="text"
            dir="auto"
            placeholder={translate("detected_auto")}
            value={shownName}
            onChange={(e) => setFileName({ value: e.target.value, address: current })}
          />
        </label>

        <div className="field-row f-row-dir">
          <label className="field f-dir">
            <span className="f-lbl">{translate("save_to")}</span>
            <input
              type="text"
              dir="ltr"
              placeholder={translate("detected_auto")}
              value={folder}
              onChange={(e) => setFixedFolder(e.target.value)}
            />
          </label>
          <button type="button" className="btn f-browse" onClick={browse}>
            {translate("browse")}
          </button>
        </div>

        <button type="button" className="add-more" aria-expanded={moreOpen} onClick={() => setMoreOpen((open) => !open)}>
          <IconChevronRight className="flip-rtl" size={16} stroke={1.75} />
          <span className="t-more">{translate("more_options")}</span>
          <span className="t-adv">{translate("advanced_settings")}</span>
        </button>

        {disk && (
          <div className="disk-bar">
            <div className="db-track">
              <i style={{ transform: `scaleX(${used})` }} />
            </div>
            <div className="db-txt">{translate("add_avail", { free: formatSize(disk.free), total: formatSize(disk.total) })}</div>
          </div>
        )}

        <label className="field f-queue f-adv">
          <span className="f-lbl">{translate("queue_later")}</span>
          <QueueSelect queues={queues} value={queueId} onChange={setQueueId} />
        </label>

        <label className="field f-desc f-adv">
          <span className="f-lbl">{translate("description")}</span>
          <input type="text" dir="auto" value={description} onChange={(e) => setDescription(e.target.value)} />
        </label>
      </div>
    </Dialog>
  );
}
