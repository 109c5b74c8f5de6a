import type { ReactNode } from "react";
import { localizeDigits } from "../../i18n";

export interface AltNavItemProps {
  className?: string;
  icon: ReactNode;
  label: string;
  count: number;
  hot?: boolean;
  active: boolean;
  onClick: () => void;
}

// An entry of the flat navigation that themes may show instead of the tree.
export function AltNavItem({ className, icon, label, count, hot, active, onClick }: AltNavItemProps) {
  const classes = ["alt-item", className ?? "", active ? "active" : ""].filter(Boolean).join(" ");
  return (
    <button type="button" className={classes} aria-current={active ? "page" : undefined} onClick={onClick}>
      <span className="ai-ico">{icon}</span>
      <span className="grow">{label}</span>
      {count > 0 && <span className={hot ? "badge hot" : "badge"}>{localizeDigits(count)}</span>}
    </button>
  );
}
