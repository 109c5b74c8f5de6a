import type { ReactNode } from "react";

// One row of an option card: the label (with an optional hint) beside its control, or, stacked,
// the control at full width under the label.
export function OptionRow({
  label,
  hint,
  stacked,
  children,
}: {
  label?: string;
  hint?: string;
  stacked?: boolean;
  children: ReactNode;
}) {
  return (
    <div className={stacked ? "opt-row stacked" : "opt-row"}>
      {(label || hint) && (
        <div className="opt-label">
          {label && <div className="opt-name">{label}</div>}
          {hint && <div className="opt-hint">{hint}</div>}
        </div>
      )}
      <div className="opt-control">{children}</div>
    </div>
  );
}
