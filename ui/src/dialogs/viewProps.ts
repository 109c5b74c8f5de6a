import type { DownloadSnapshot, Queue, Settings, UpdateInfo } from "../backend/types";
import type { DialogRequest } from "../backend/dialogRequest";

// What DialogHost hands each dialog view. The views draw themselves in the Dialog frame; onError
// shows a failed command's text (an error toast in the hosting window).

type RequestOf<K extends DialogRequest["kind"]> = Extract<DialogRequest, { kind: K }>;

interface Closable {
  onClose: () => void;
}

interface ReportsErrors {
  onError: (error: unknown) => void;
}

export interface AddDialogProps extends Closable, ReportsErrors {
  request: RequestOf<"add">;
  settings: Settings;
  queues: Queue[];
}

export interface BatchDialogProps extends Closable, ReportsErrors {
  request: RequestOf<"batch">;
  queues: Queue[];
}

export interface DeleteDialogProps extends Closable {
  // The requested downloads that are still in the list.
  downloads: DownloadSnapshot[];
}

export interface MoveRenameDialogProps extends Closable, ReportsErrors {
  download: DownloadSnapshot;
}

export interface RefreshAddressDialogProps extends Closable, ReportsErrors {
  download: DownloadSnapshot;
}

export interface DiskCleanerDialogProps extends Closable {
  downloads: DownloadSnapshot[];
}

export interface OptionsDialogProps extends Closable, ReportsErrors {
  settings: Settings;
  tab?: string;
  onSaved: (settings: Settings) => void;
}

export interface QueuesDialogProps extends Closable, ReportsErrors {
  queues: Queue[];
  downloads: DownloadSnapshot[];
  id?: number;
  tab?: string;
}

export interface UpdateDialogProps extends Closable {
  info: UpdateInfo;
}

export interface AboutDialogProps extends Closable {
  iconUrl: string;
}

export type ChangelogDialogProps = Closable;
