import { IconCheck } from "@tabler/icons-react";

// A check box drawn as a button. Its click stays with it: the row or item behind it does not see
// the click, so a row that toggles on click is not toggled twice.
export function CheckButton({ on, onChange, label }: { on: boolean; onChange: (on: boolean) => void; label: string }) {
  return (
    <button
      type="button"
      role="checkbox"
      aria-checked={on}
      aria-label={label}
      className={on ? "check on" : "check"}
      onClick={(event) => {
        event.stopPropagation();
        onChange(!on);
      }}
    >
      {on && <IconCheck size={10} stroke={3} />}
    </button>
  );
}
