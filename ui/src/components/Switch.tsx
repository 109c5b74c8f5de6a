export interface SwitchProps {
  on: boolean;
  onChange: (on: boolean) => void;
  label: string;
  className?: string;
}

// An on/off switch: a button with the role switch holding one knob.
export function Switch({ on, onChange, label, className }: SwitchProps) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      className={["switch", on ? "on" : "", className ?? ""].filter(Boolean).join(" ")}
      onClick={() => onChange(!on)}
    >
      <span />
    </button>
  );
}
