import { PlaceholderDialog } from "./PlaceholderDialog";
import type { AddDialogProps } from "./viewProps";

// Placeholder until this dialog is built.
export function AddDialog(props: AddDialogProps) {
  return <PlaceholderDialog titleKey="add_title" details={{ ...props.request }} onClose={props.onClose} />;
}
