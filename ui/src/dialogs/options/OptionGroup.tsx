import type { ReactNode } from "react";

// A titled card of option rows.
export function OptionGroup({ title, children }: { title?: string; children: ReactNode }) {
  return (
    <div className="opt-group">
      {title && <div className="opt-group-title">{title}</div>}
      <div className="opt-card">{children}</div>
    </div>
  );
}
