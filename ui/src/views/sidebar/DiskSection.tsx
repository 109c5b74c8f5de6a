import { IconDots, IconServer } from "@tabler/icons-react";
import type { MouseEvent } from "react";
import type { DiskSpace } from "../../backend/types";
import { formatSize, localizeDigits, translate } from "../../i18n";
import { DiskGauge } from "./DiskGauge";

export function usedPercent(disk: DiskSpace | undefined): number {
  return disk && disk.total > 0 ? Math.round(((disk.total - disk.free) / disk.total) * 100) : 0;
}

export interface DiskSectionProps {
  disk: DiskSpace | undefined;
  onCleaner: () => void;
  onMenu: (x: number, y: number) => void;
}

export function DiskSection({ disk, onCleaner, onMenu }: DiskSectionProps) {
  const pct = usedPercent(disk);
  const openMenu = (event: MouseEvent) => onMenu(event.clientX, event.clientY);
  return (
    <section className="disk" aria-label={translate("disk_space")}>
      <div className="disk-head">
        <IconServer size={18} aria-hidden="true" />
        <span className="grow">{translate("disk_space")}</span>
        <button
          type="button"
          className="icon-btn"
          aria-label={translate("disk_options")}
          title={translate("disk_options")}
          onClick={openMenu}
        >
          <IconDots size={18} aria-hidden="true" />
        </button>
      </div>
      <DiskGauge pct={pct} />
      <div className="gauge-ends" dir="ltr">
        <span>{localizeDigits(0)}%</span>
        <span>{localizeDigits(100)}%</span>
      </div>
      <div className="disk-pct">{disk ? `${localizeDigits(pct)}%` : "—"}</div>
      <div className="disk-path" dir="ltr" title={disk?.path ?? ""}>
        {disk?.path ?? ""}
      </div>
      {disk && (
        <div className="disk-free">
          {translate("disk_free", { free: formatSize(disk.free), total: formatSize(disk.total) })}
        </div>
      )}
      <button type="button" className="btn-grad" onClick={onCleaner}>
        {translate("disk_cleaner")}
      </button>
    </section>
  );
}
