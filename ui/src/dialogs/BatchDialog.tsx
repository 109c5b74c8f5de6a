import { PlaceholderDialog } from "./PlaceholderDialog";
import type { BatchDialogProps } from "./viewProps";

// Placeholder until this dialog is built.
export function BatchDialog(props: BatchDialogProps) {
  return <PlaceholderDialog titleKey="batch_title" details={{ ...props.request }} onClose={props.onClose} />;
}
