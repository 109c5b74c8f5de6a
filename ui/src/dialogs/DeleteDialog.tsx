import { PlaceholderDialog } from "./PlaceholderDialog";
import type { DeleteDialogProps } from "./viewProps";

// Placeholder until this dialog is built.
export function DeleteDialog(props: DeleteDialogProps) {
  return <PlaceholderDialog titleKey="delete" details={Object.fromEntries(props.downloads.map((d) => [`#${d.id}`, d.file_name]))} onClose={props.onClose} />;
}
