import { PlaceholderDialog } from "./PlaceholderDialog";
import type { QueuesDialogProps } from "./viewProps";

// Placeholder until this dialog is built.
export function QueuesDialog(props: QueuesDialogProps) {
  return <PlaceholderDialog titleKey="q_title" details={{ id: props.id, tab: props.tab, queues: props.queues.length }} wide onClose={props.onClose} />;
}
