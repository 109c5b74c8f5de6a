import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import { backend } from "../backend";
import { recordKinds, wideKinds, windowKinds, type DialogRequest } from "../backend/dialogRequest";
import type { BrowserItem, DownloadSnapshot, Settings } from "../backend/types";
import { pushBackHandler } from "../components/frame/backStack";
import { translate } from "../i18n";
import { lookToHandOver } from "../settings";
import { addRequestFor, sameRequest } from "./mainModel";

type RequestOrUpdate = DialogRequest | ((shown: DialogRequest | undefined) => DialogRequest | undefined) | undefined;

// Where the main window's dialogs open: the window kinds in windows of their own, anything else
// (or a window that cannot be made) inside this window, where it closes the narrow layout's
// drawer. Waiting browser links get their Add dialogs here too, one at a time.
export function useDialogs(
  pushError: (error: unknown) => void,
  downloadsRef: RefObject<DownloadSnapshot[]>,
  settingsRef: RefObject<Settings | undefined>,
) {
  const settingsLoaded = settingsRef.current !== undefined;
  // The look a new window starts from: this window's.
  const look = useCallback(() => (settingsRef.current ? lookToHandOver(settingsRef.current) : undefined), [settingsRef]);
  const [dialog, setDialogState] = useState<DialogRequest>();
  const [drawer, setDrawer] = useState(false);
  const [pendingLinks, setPendingLinks] = useState<BrowserItem[]>([]);
  const dialogRef = useRef(dialog);

  const setDialog = useCallback((next: DialogRequest | undefined) => {
    dialogRef.current = next;
    setDialogState(next);
    if (next) setDrawer(false);
  }, []);

  // `byItself`: the dialog opens without the user asking (a waiting browser link).
  const openDialog = useCallback(
    (request: RequestOrUpdate, byItself = false) => {
      const next = typeof request === "function" ? request(dialogRef.current) : request;
      setDrawer(false);
      if (next && !sameRequest(next, dialogRef.current) && backend.separateWindows && windowKinds.has(next.kind)) {
        // A dialog of one download starts from the record this window shows.
        const download = recordKinds.has(next.kind) && "id" in next ? downloadsRef.current.find((d) => d.id === next.id) : undefined;
        const title = translate("app_name");
        backend.openDialogWindow(next, title, wideKinds.has(next.kind), download, look(), byItself).catch((error: unknown) => {
          pushError(error);
          setDialog(next);
        });
        return;
      }
      setDialog(next);
    },
    [pushError, setDialog, downloadsRef, look],
  );

  // `byItself`: the window opens without the user asking (a download that became active).
  const openProperties = useCallback(
    (id: number, byItself = false) => {
      const download = downloadsRef.current.find((d) => d.id === id);
      const title = download ? `${download.file_name} — ${translate("properties")}` : translate("properties");
      backend.openPropertiesWindow(id, title, download, look(), byItself).catch((error: unknown) => {
        pushError(error);
        setDialog({ kind: "props", id });
      });
    },
    [pushError, setDialog, downloadsRef, look],
  );

  const queueBrowserLinks = useCallback((items: BrowserItem[]) => {
    if (items.length) setPendingLinks((pending) => [...pending, ...items]);
  }, []);

  // One waiting browser link at a time gets its Add dialog (on the desktop a window each, so the
  // list drains at once; inside this window, one after the other). Only the link opened here
  // leaves the list: links the program hands over between the render and this effect were
  // appended meanwhile, and setting the list to what this render saw would drop them.
  useEffect(() => {
    if (!pendingLinks.length || !settingsLoaded || dialog) return;
    const first = pendingLinks[0];
    setPendingLinks((pending) => (pending[0] === first ? pending.slice(1) : pending));
    openDialog(addRequestFor(first), true);
  }, [pendingLinks, settingsLoaded, dialog, openDialog]);

  // The open drawer is an overlay: a Back action closes it.
  useEffect(() => (drawer ? pushBackHandler(() => setDrawer(false)) : undefined), [drawer]);

  return { dialog, dialogRef, setDialog, openDialog, openProperties, queueBrowserLinks, drawer, setDrawer };
}
