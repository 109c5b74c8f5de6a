import { PlaceholderDialog } from "./PlaceholderDialog";
import type { AboutDialogProps } from "./viewProps";

// Placeholder until this dialog is built.
export function AboutDialog(props: AboutDialogProps) {
  return <PlaceholderDialog titleKey="about_title" details={{ icon: props.iconUrl }} onClose={props.onClose} />;
}
