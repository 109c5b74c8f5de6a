import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { backend } from "../backend";
import { coalesce } from "../backend/coalesce";
import type { Monitor, PhysicalSize } from "../bridge/contract";
import type { DownloadSnapshot, Queue, Settings } from "../backend/types";
import { DIALOG_REQUEST_EVENT, listKinds, takeHandover, type DialogRequest } from "../backend/dialogRequest";
import { translate } from "../i18n";
import { useAppliedSettings } from "../settings";
import { Dialog } from "../components/frame/Dialog";
import { DialogHost } from "./DialogHost";
import { FrameModeContext } from "../components/frame/frameMode";
import { pageStorage } from "../backend/pageStorage";
import { ToastStack } from "../components/frame/ToastStack";
import { dialogWindowToasts, errorText } from "../components/frame/toasts";
import { useToasts } from "../components/frame/useToasts";
import { pageDrawn, tellDrawn } from "./pageDrawn";
import { holdOpeningTransitions, releaseOpeningTransitionsOnFocus } from "./openingFocus";

function ignore(): void {}

// Sizes the hidden window to its dialog's natural height (within the monitor) and only then shows
// it, so the window never flashes at a wrong size; the shell keeps it off the screen until the
// page has drawn itself at that size.
async function fitAndShow(frame: Element, look: boolean, placement: Placement = askPlacement()): Promise<void> {
  const root = document.documentElement;
  root.classList.add("measuring");
  const measured = Math.ceil(frame.getBoundingClientRect().height);
  root.classList.remove("measuring");
  const win = backend.window;
  const [monitor, inner] = await Promise.all([placement.monitor, placement.inner]);
  const available = monitor ? monitor.height / (monitor.scaleFactor || 1) - 80 : 900;
  // The shell carries out a window's calls in the order they were made: no need to wait for each.
  await Promise.all([
    win.setSize({ width: inner.width, height: Math.max(240, Math.min(available, measured + 2)) }).catch(ignore),
    win.center().catch(ignore),
    win.show().catch(ignore),
    win.setFocus().catch(ignore),
  ]);
  releaseOpeningTransitionsOnFocus();
  await tellDrawn(look);
}

// Where the window stands: its monitor and its size as made. Asked for as the page starts, so that
// sizing the window once the dialog is laid out waits for no answer that comes behind a frame.
interface Placement {
  monitor: Promise<Monitor | null>;
  inner: Promise<PhysicalSize>;
}

function askPlacement(): Placement {
  return {
    monitor: backend.window.currentMonitor().catch(() => null),
    inner: backend.window.innerSize().catch(() => ({ width: window.innerWidth, height: window.innerHeight })),
  };
}

// What a dialog window reads before it shows its dialog. Asked for as the page starts, before it
// renders (see main.tsx), so the native side answers while the page sets itself up. The list of
// downloads only for the kinds that show downloads: the other kinds would wait for a read of the
// whole list for nothing.
// A dialog of one download that was handed its record shows that record first and reads the list
// once it has drawn.
export interface DialogReads {
  settings: Promise<Settings>;
  queues: Promise<Queue[]>;
  list?: Promise<DownloadSnapshot[]>;
  handed?: DownloadSnapshot;
  placement: Placement;
}

export function startDialogReads(request: DialogRequest, handed?: DownloadSnapshot): DialogReads {
  const record = handed && "id" in request && request.id === handed.id ? handed : undefined;
  const reads: DialogReads = {
    settings: backend.settings(),
    queues: backend.queues(),
    list: listKinds.has(request.kind) && !record ? backend.list() : undefined,
    handed: record,
    placement: askPlacement(),
  };
  // Taken up when the window mounts; a failure before then is no unhandled one.
  for (const read of [reads.settings, reads.queues, reads.list]) read?.catch(ignore);
  return reads;
}

// The root of a window that shows one dialog: it loads what the dialog needs, keeps it current,
// sizes the window to the dialog and closes the window when the dialog closes.
export function DialogWindow({
  label,
  initialRequest,
  firstReads,
}: {
  label: string;
  initialRequest?: DialogRequest;
  firstReads?: DialogReads;
}) {
  const [request, setRequest] = useState(initialRequest);
  // Raised by every new request for this window, so the dialog starts afresh from it.
  const [requestSerial, setRequestSerial] = useState(0);
  const [settings, setSettings] = useState<Settings>();
  const [queues, setQueues] = useState<Queue[]>([]);
  const [downloads, setDownloads] = useState<DownloadSnapshot[]>(() => (firstReads?.handed ? [firstReads.handed] : []));
  const [loaded, setLoaded] = useState(false);
  const [loadError, setLoadError] = useState<string>();
  const [showLoadError, setShowLoadError] = useState(false);
  const measured = useRef(false);
  const reads = useRef(firstReads);
  const { toasts, pushError } = useToasts(dialogWindowToasts);

  useAppliedSettings(settings);
  useLayoutEffect(holdOpeningTransitions, []);

  const closeWindow = useCallback(() => {
    backend.window.close().catch(ignore);
  }, []);

  // Loaded when all three have arrived, or at the first failure.
  useEffect(() => {
    if (!initialRequest) {
      closeWindow();
      return;
    }
    if (!reads.current) reads.current = startDialogReads(initialRequest);
    const first = reads.current;
    Promise.all([
      first.settings.then(setSettings),
      first.queues.then(setQueues),
      first.list?.then(setDownloads),
    ]).then(
      () => setLoaded(true),
      (error: unknown) => {
        setLoadError(errorText(error));
        pushError(error);
        setLoaded(true);
      },
    );
  }, [initialRequest, closeWindow, pushError]);

  useEffect(() => {
    if (!initialRequest) return undefined;
    const showsList = listKinds.has(initialRequest.kind);
    // Coalesced: a burst of links makes thousands of events.
    const reloadList = coalesce(() => backend.list().then(setDownloads, ignore));
    if (showsList && reads.current?.handed) void pageDrawn.then(() => reloadList.request());
    const reloadQueues = coalesce(() => backend.queues().then(setQueues, ignore));
    // A request stored for this window after it started replaces the one it shows.
    const takeNewRequest = () => {
      const next = takeHandover(pageStorage(), label);
      if (!next) return;
      setRequest(next);
      setRequestSerial((n) => n + 1);
    };
    const subscriptions = [
      backend.onEvent((event) => {
        switch (event.type) {
          case "progress": {
            if (!showsList) break;
            const fresh = new Map(event.data.map((d) => [d.id, d]));
            setDownloads((list) => list.map((d) => fresh.get(d.id) ?? d));
            break;
          }
          case "list_changed":
          case "completed":
          case "failed":
            if (showsList) reloadList.request();
            break;
          case "queues_changed":
          case "queue_finished":
            reloadQueues.request();
            break;
        }
      }),
      backend.onTray((what) => {
        if (what === "settings") backend.settings().then(setSettings, pushError);
      }),
      backend.listen(DIALOG_REQUEST_EVENT, (payload) => {
        if ((payload as { label?: unknown } | null)?.label === label) takeNewRequest();
      }),
    ];
    // A request stored between this page's start and its subscription is picked up here.
    Promise.allSettled(subscriptions).then(takeNewRequest);
    return () => {
      reloadList.cancel();
      reloadQueues.cancel();
      subscriptions.forEach((s) => s.then((unlisten) => unlisten(), ignore));
    };
  }, [initialRequest, label, pushError]);

  // Once, right after the first loaded layout. With no dialog to show, the window closes, unless
  // loading failed: then the failure is shown in a frame of its own instead of vanishing with a
  // window that closes at once.
  useLayoutEffect(() => {
    if (!loaded || measured.current) return;
    const frame = document.querySelector(".dialog.window-frame");
    if (!frame) {
      if (loadError !== undefined && !showLoadError) setShowLoadError(true);
      else closeWindow();
      return;
    }
    measured.current = true;
    void fitAndShow(frame, settings !== undefined, reads.current?.placement);
  }, [loaded, loadError, showLoadError, closeWindow, settings]);

  // A dialog that stops drawing itself once shown (its download has left the list) takes its
  // window with it, rather than leave an empty one.
  useLayoutEffect(() => {
    if (measured.current && !document.querySelector(".dialog.window-frame")) closeWindow();
  });

  // The window's title follows the dialog's.
  useEffect(() => {
    const text = document.querySelector(".window-frame .dialog-title")?.textContent?.trim();
    if (text && text !== document.title) {
      document.title = text;
      backend.window.setTitle(text).catch(ignore);
    }
  });

  const onSettingsSaved = useCallback((saved: Settings) => {
    setSettings(saved);
    backend.announceSettings();
  }, []);

  let body;
  if (!loaded || !request) {
    body = <div className="props-window-empty">{translate("contacting")}</div>;
  } else if (showLoadError) {
    body = (
      <Dialog
        title={translate("app_name")}
        onClose={closeWindow}
        footer={
          <button type="button" className="btn primary" onClick={closeWindow}>
            {translate("close")}
          </button>
        }
      >
        <div className="content">
          <p className="error-text" dir="auto">
            {loadError}
          </p>
        </div>
      </Dialog>
    );
  } else {
    body = (
      <DialogHost
        key={requestSerial}
        dialog={request}
        settings={settings}
        queues={queues}
        downloads={downloads}
        onClose={closeWindow}
        onError={pushError}
        onSettingsSaved={onSettingsSaved}
      />
    );
  }

  return (
    <FrameModeContext.Provider value="window">
      <div className="dialog-window">
        {body}
        <ToastStack toasts={toasts} />
      </div>
    </FrameModeContext.Provider>
  );
}
