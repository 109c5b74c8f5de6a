import { PlaceholderDialog } from "./PlaceholderDialog";
import type { MoveRenameDialogProps } from "./viewProps";

// Placeholder until this dialog is built.
export function MoveRenameDialog(props: MoveRenameDialogProps) {
  return <PlaceholderDialog titleKey="move_title" details={{ id: props.download.id, name: props.download.file_name }} onClose={props.onClose} />;
}
