import { PlaceholderDialog } from "./PlaceholderDialog";
import type { ChangelogDialogProps } from "./viewProps";

// Placeholder until this dialog is built.
export function ChangelogDialog(props: ChangelogDialogProps) {
  return <PlaceholderDialog titleKey="changelog_title" details={{}} wide onClose={props.onClose} />;
}
