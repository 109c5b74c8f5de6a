import { PlaceholderDialog } from "./PlaceholderDialog";
import type { DeleteDialogProps } from "./viewProps";

// Placeholder until this dialog is built.
export function DeleteDialog(props: DeleteDialogProps) {
  return <PlaceholderDialog titleKey="delete" details={{ ids: props.downloads.map((d) => d.id) }} onClose={props.onClose} />;
}
