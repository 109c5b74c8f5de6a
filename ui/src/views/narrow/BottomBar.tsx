import { IconDots, IconPlayerPlay, IconPlus, IconSquare, IconTrash } from "@tabler/icons-react";
import type { MouseEvent } from "react";
import { translate } from "../../i18n";

export interface BottomBarProps {
  canResume: boolean;
  canStop: boolean;
  hasSelection: boolean;
  onAdd: () => void;
  onResume: () => void;
  onStop: () => void;
  onDelete: () => void;
  onMore: (x: number, y: number) => void;
}

// The narrow layout's command bar.
export function BottomBar(p: BottomBarProps) {
  const more = (event: MouseEvent) => p.onMore(event.clientX, event.clientY - 300);
  return (
    <nav className="bottom-bar mobile-only">
      <button type="button" onClick={p.onAdd}>
        <IconPlus size={22} aria-hidden="true" />
        <span>{translate("add")}</span>
      </button>
      <button type="button" disabled={!p.canResume} onClick={p.onResume}>
        <IconPlayerPlay size={22} aria-hidden="true" />
        <span>{translate("resume")}</span>
      </button>
      <button type="button" disabled={!p.canStop} onClick={p.onStop}>
        <IconSquare size={22} aria-hidden="true" />
        <span>{translate("stop")}</span>
      </button>
      <button type="button" disabled={!p.hasSelection} onClick={p.onDelete}>
        <IconTrash size={22} aria-hidden="true" />
        <span>{translate("delete")}</span>
      </button>
      <button type="button" onClick={more}>
        <IconDots size={22} aria-hidden="true" />
        <span>{translate("more")}</span>
      </button>
    </nav>
  );
}
