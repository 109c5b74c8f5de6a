import { PlaceholderDialog } from "./PlaceholderDialog";
import type { DiskCleanerDialogProps } from "./viewProps";

// Placeholder until this dialog is built.
export function DiskCleanerDialog(props: DiskCleanerDialogProps) {
  return <PlaceholderDialog titleKey="disk_cleaner" details={{ completed: props.downloads.filter((d) => d.status === "completed").length }} wide onClose={props.onClose} />;
}
