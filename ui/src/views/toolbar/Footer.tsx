import { memo, useRef } from "react";
import { IconDownload, IconGauge, IconUpload } from "@tabler/icons-react";
import type { DiskSpace } from "../../backend/types";
import { CheckButton } from "../../components/CheckButton";
import { Switch } from "../../components/Switch";
import { formatSize, localizeDigits, partSeparator, translate } from "../../i18n";
import { speedOrZero } from "../stats/downloadStats";
import { useLabelsFit } from "./useLabelsFit";

export interface FooterProps {
  visibleCount: number;
  allVisibleSelected: boolean;
  selectedCount: number;
  onSelectAll: (on: boolean) => void;
  activeCount: number;
  totalSpeed: number;
  disk: DiskSpace | undefined;
  speedTest: { busy: boolean; phase: "down" | "up"; down?: number; up?: number };
  onSpeedTest: () => void;
  compact: boolean;
  setCompact: (on: boolean) => void;
}

// Drawn once: the footer is drawn again for every progress event's total speed, and React skips an
// element it was handed before.
const SPEED_ICON = <IconDownload size={16} aria-hidden="true" />;
const GAUGE_ICON = <IconGauge size={18} stroke={1.75} style={{ stroke: "url(#vyk-grad)" }} aria-hidden="true" />;
const DOWN_ICON = <IconDownload size={15} aria-hidden="true" />;
const UP_ICON = <IconUpload size={15} aria-hidden="true" />;

export function mbpsText(value: number | undefined): string {
  return value === undefined ? "—" : localizeDigits(value.toFixed(2));
}

export const Footer = memo(function Footer(p: FooterProps) {
  const selectLabel = p.selectedCount > 0 ? translate("n_selected", { n: p.selectedCount }) : translate("select_all");
  const summary = [translate("n_active", { n: p.activeCount }), speedOrZero(p.totalSpeed)];
  if (p.disk) summary.push(translate("disk_free_short", { free: formatSize(p.disk.free) }));
  const { busy, phase } = p.speedTest;
  const footer = useRef<HTMLElement>(null);
  const labels = useLabelsFit(footer, `${selectLabel}|${p.totalSpeed > 0}|${busy}|${summary.length}`);
  return (
    <footer className={labels ? "footer desktop-only" : "footer desktop-only tight"} ref={footer}>
      <label className="sel" title={labels ? undefined : selectLabel}>
        <CheckButton on={p.visibleCount > 0 && p.allVisibleSelected} label={selectLabel} onChange={p.onSelectAll} />
        <span>{selectLabel}</span>
      </label>
      <span className="foot-summary">{summary.join(partSeparator("•"))}</span>
      <span className="grow" />
      {p.totalSpeed > 0 && (
        <span className="foot-speed" title={translate("current_speed")}>
          {SPEED_ICON}
          <b>{localizeDigits((p.totalSpeed / 1024 / 1024).toFixed(2))}</b> {translate("mb_s")}
        </span>
      )}
      <button
        type="button"
        className={busy ? "speedtest busy" : "speedtest"}
        aria-pressed={busy}
        title={translate(busy ? "stop_speed_test" : "run_speed_test")}
        onClick={p.onSpeedTest}
      >
        {GAUGE_ICON}
        <span>{translate(busy ? "testing" : "speed_test_label")}</span>
      </button>
      <span className={busy && phase === "down" ? "st-result st-down live" : "st-result st-down"}>
        {DOWN_ICON}
        {mbpsText(p.speedTest.down)} {translate("mbps")}
      </span>
      <span className={busy && phase === "up" ? "st-result st-up live" : "st-result st-up"}>
        {UP_ICON}
        {mbpsText(p.speedTest.up)} {translate("mbps")}
      </span>
      <label className="foot-compact">
        <Switch on={p.compact} onChange={p.setCompact} label={translate("compact_view")} />
        <span>{translate("compact_view")}</span>
      </label>
    </footer>
  );
});
