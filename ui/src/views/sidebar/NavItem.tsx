import { IconChevronDown } from "@tabler/icons-react";
import type { ReactNode } from "react";
import { localizeDigits } from "../../i18n";

export interface NavItemProps {
  icon: ReactNode;
  label: string;
  // A number (shown above 0) or a word such as "running".
  count?: number | string;
  active?: boolean;
  onClick: () => void;
  // For a group: whether it is expanded, and how to toggle it without choosing anything.
  expanded?: boolean;
  onToggle?: () => void;
}

export function NavItem({ icon, label, count, active, onClick, expanded, onToggle }: NavItemProps) {
  const shown = typeof count === "number" ? (count > 0 ? localizeDigits(count) : undefined) : count;
  return (
    <button
      type="button"
      className={active ? "nav-item active" : "nav-item"}
      aria-current={active || undefined}
      onClick={onClick}
    >
      <span className="nav-main">
        {icon}
        <span className="grow">{label}</span>
      </span>
      {shown !== undefined && <span className="count">{shown}</span>}
      {onToggle && (
        <span
          className={expanded ? "chev open" : "chev"}
          onClick={(event) => {
            event.stopPropagation();
            onToggle();
          }}
        >
          <IconChevronDown size={18} aria-hidden="true" />
        </span>
      )}
    </button>
  );
}
