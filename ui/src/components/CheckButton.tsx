import { IconCheck } from "@tabler/icons-react";
import type { MouseEvent } from "react";

export interface CheckButtonProps {
  on: boolean;
  onChange: (on: boolean) => void;
  label: string;
  className?: string;
}

// A check box drawn as a button. Its clicks stay with it: a check box inside a table row or a list
// item toggles only itself, never the row's selection or the item's action.
export function CheckButton({ on, onChange, label, className }: CheckButtonProps) {
  const stop = (event: MouseEvent) => event.stopPropagation();
  return (
    <button
      type="button"
      role="checkbox"
      aria-checked={on}
      aria-label={label}
      title={label}
      className={["check", on ? "on" : "", className ?? ""].filter(Boolean).join(" ")}
      onClick={(event) => {
        event.stopPropagation();
        onChange(!on);
      }}
      onDoubleClick={stop}
    >
      {on && <IconCheck size={10} stroke={3} aria-hidden="true" />}
    </button>
  );
}
