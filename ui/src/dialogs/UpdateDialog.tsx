import { PlaceholderDialog } from "./PlaceholderDialog";
import type { UpdateDialogProps } from "./viewProps";

// Placeholder until this dialog is built.
export function UpdateDialog(props: UpdateDialogProps) {
  return <PlaceholderDialog titleKey="update_title" details={{ ...props.info }} onClose={props.onClose} />;
}
