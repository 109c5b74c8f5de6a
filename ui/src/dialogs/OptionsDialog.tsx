import { PlaceholderDialog } from "./PlaceholderDialog";
import type { OptionsDialogProps } from "./viewProps";

// Placeholder until this dialog is built.
export function OptionsDialog(props: OptionsDialogProps) {
  return <PlaceholderDialog titleKey="options" details={{ tab: props.tab }} wide onClose={props.onClose} />;
}
