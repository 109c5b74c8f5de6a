import { PlaceholderDialog } from "./PlaceholderDialog";
import type { RefreshAddressDialogProps } from "./viewProps";

// Placeholder until this dialog is built.
export function RefreshAddressDialog(props: RefreshAddressDialogProps) {
  return <PlaceholderDialog titleKey="refresh_title" details={{ id: props.download.id, url: props.download.url }} onClose={props.onClose} />;
}
