import type { DownloadSnapshot, Queue, Settings } from "../backend/types";
import { AboutDialog } from "../dialogs/AboutDialog";
import { AddDialog } from "../dialogs/AddDialog";
import { BatchDialog } from "../dialogs/BatchDialog";
import { ChangelogDialog } from "../dialogs/ChangelogDialog";
import { DeleteDialog } from "../dialogs/DeleteDialog";
import { DiskCleanerDialog } from "../dialogs/DiskCleanerDialog";
import { MoveRenameDialog } from "../dialogs/MoveRenameDialog";
import { OptionsDialog } from "../dialogs/OptionsDialog";
import { QueuesDialog } from "../dialogs/QueuesDialog";
import { RefreshAddressDialog } from "../dialogs/RefreshAddressDialog";
import type { DialogRequest } from "../backend/dialogRequest";
import { UpdateDialog } from "../dialogs/UpdateDialog";
import { currentLanguage } from "../i18n";
import { PropertiesView } from "../properties/PropertiesView";
import { appIconUrl } from "../settings/constants";

export interface DialogHostProps {
  dialog: DialogRequest;
  settings: Settings | undefined;
  queues: Queue[];
  downloads: DownloadSnapshot[];
  onClose: () => void;
  onError: (error: unknown) => void;
  onSettingsSaved: (settings: Settings) => void;
}

// Maps a request to its dialog view, giving it the hosting window's settings, queues and list.
// A view that needs something missing (settings not loaded, a download no longer listed) renders
// nothing.
export function DialogHost({ dialog, settings, queues, downloads, onClose, onError, onSettingsSaved }: DialogHostProps) {
  const find = (id: number) => downloads.find((d) => d.id === id);
  switch (dialog.kind) {
    case "add":
      return settings ? (
        <AddDialog request={dialog} settings={settings} queues={queues} onClose={onClose} onError={onError} />
      ) : null;
    case "batch":
      return <BatchDialog request={dialog} queues={queues} onClose={onClose} onError={onError} />;
    case "props": {
      const download = find(dialog.id);
      return download ? <PropertiesView download={download} language={currentLanguage()} onClose={onClose} onError={onError} /> : null;
    }
    case "delete": {
      const ids = new Set(Array.isArray(dialog.ids) ? dialog.ids : []);
      return <DeleteDialog downloads={downloads.filter((d) => ids.has(d.id))} onClose={onClose} />;
    }
    case "move": {
      const download = find(dialog.id);
      return download ? <MoveRenameDialog download={download} onClose={onClose} onError={onError} /> : null;
    }
    case "refresh": {
      const download = find(dialog.id);
      return download ? <RefreshAddressDialog download={download} onClose={onClose} onError={onError} /> : null;
    }
    case "cleaner":
      return <DiskCleanerDialog downloads={downloads} onClose={onClose} />;
    case "options":
      return settings ? (
        <OptionsDialog settings={settings} tab={dialog.tab} onClose={onClose} onError={onError} onSaved={onSettingsSaved} />
      ) : null;
    case "queues":
      return (
        <QueuesDialog queues={queues} downloads={downloads} id={dialog.id} tab={dialog.tab} onClose={onClose} onError={onError} />
      );
    case "update":
      return dialog.info ? <UpdateDialog info={dialog.info} onClose={onClose} /> : null;
    case "about":
      return <AboutDialog iconUrl={appIconUrl(settings?.app_icon)} onClose={onClose} />;
    case "changelog":
      return <ChangelogDialog onClose={onClose} />;
    default:
      return null;
  }
}
