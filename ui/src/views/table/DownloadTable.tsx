import { IconCloudDownload, IconDotsVertical } from "@tabler/icons-react";
import { useRef, type DragEvent, type MouseEvent, type PointerEvent, type ReactNode } from "react";
import { backend } from "../../backend";
import { isActive, type Category, type DownloadSnapshot } from "../../backend/types";
import { CheckButton } from "../../components/CheckButton";
import { useNarrow } from "../../components/useNarrow";
import { formatDate, formatDuration, formatSpeed, localizeDigits, translate } from "../../i18n";
import { speedOrZero } from "../stats/downloadStats";
import { NameCell } from "./NameCell";
import { RowActions, type RowAction } from "./RowActions";
import { extensionBadge, rowPercent, sizeText, statusAttribute, totalSizeText, zeroSpeed } from "./rowText";
import { clickSelection } from "./selection";
import { SortHeader } from "./SortHeader";
import type { SortOrder } from "./sortDownloads";
import { StateCell } from "./StateCell";
import { StatusCell } from "./StatusCell";

export interface DownloadTableProps {
  rows: readonly DownloadSnapshot[];
  categories: readonly Category[];
  selected: ReadonlySet<number>;
  setSelected: (selection: Set<number>) => void;
  sort: SortOrder;
  setSort: (sort: SortOrder) => void;
  onOpen: (d: DownloadSnapshot) => void;
  onRowClick?: (d: DownloadSnapshot) => void;
  onContext: (d: DownloadSnapshot, x: number, y: number) => void;
  onAdd: () => void;
  onDragOut?: (ids: number[]) => void;
  onAction?: (d: DownloadSnapshot, action: RowAction) => void;
  totalSpeed?: number;
  empty?: ReactNode;
}

const LONG_PRESS_MS = 480;
const LONG_PRESS_SLOP = 10;

function timeLeft(d: DownloadSnapshot): string {
  if (d.status === "completed") return formatDuration(0);
  return formatDuration(d.eta) || (d.speed > 0 ? "" : "—");
}

function speedCell(d: DownloadSnapshot): string {
  // The unit of an idle row's zero comes from the text tables like every other unit.
  return isActive(d.status) ? formatSpeed(d.speed) || "—" : zeroSpeed("u_kb");
}

// The list of downloads: it keeps nothing but a running long press; rows, selection, order and
// handlers come from the main window.
export function DownloadTable(props: DownloadTableProps) {
  const {
    rows,
    categories,
    selected,
    setSelected,
    sort,
    setSort,
    onOpen,
    onRowClick,
    onContext,
    onAdd,
    onDragOut,
    onAction,
  } = props;
  const touch = useNarrow() || backend.phone;
  const press = useRef<{ x: number; y: number; timer: ReturnType<typeof setTimeout> }>(undefined);
  const lastLongPress = useRef<number>(undefined);
  const order = rows.map((d) => d.id);
  const allSelected = rows.length > 0 && rows.every((d) => selected.has(d.id));

  const toggle = (id: number, on: boolean) => {
    const next = new Set(selected);
    if (on) next.add(id);
    else next.delete(id);
    setSelected(next);
  };

  const onClick = (d: DownloadSnapshot, event: MouseEvent) => {
    if (touch) {
      // The tap that ends a long press has done its work already.
      if (lastLongPress.current === d.id) {
        lastLongPress.current = undefined;
        return;
      }
      if (selected.size > 0) toggle(d.id, !selected.has(d.id));
      else onOpen(d);
      return;
    }
    const ctrl = event.ctrlKey || event.metaKey;
    setSelected(clickSelection(selected, order, d.id, { ctrl, shift: event.shiftKey }));
    if (!ctrl && !event.shiftKey) onRowClick?.(d);
  };

  const onContextMenu = (d: DownloadSnapshot, event: MouseEvent) => {
    event.preventDefault();
    if (touch) return;
    if (!selected.has(d.id)) setSelected(new Set([d.id]));
    onContext(d, event.clientX, event.clientY);
  };

  const onDragStart = (d: DownloadSnapshot, event: DragEvent) => {
    event.preventDefault();
    const ids = selected.has(d.id)
      ? rows.filter((r) => selected.has(r.id) && r.status === "completed").map((r) => r.id)
      : [d.id];
    onDragOut?.(ids);
  };

  const endPress = () => {
    if (press.current) clearTimeout(press.current.timer);
    press.current = undefined;
  };

  const onPointerDown = (d: DownloadSnapshot, event: PointerEvent) => {
    if (!touch || event.pointerType === "mouse") return;
    endPress();
    const { clientX: x, clientY: y } = event;
    const timer = setTimeout(() => {
      endPress();
      navigator.vibrate?.(12);
      lastLongPress.current = d.id;
      const next = new Set(selected);
      next.add(d.id);
      setSelected(next);
      onContext(d, x, y);
    }, LONG_PRESS_MS);
    press.current = { x, y, timer };
  };

  const onPointerMove = (event: PointerEvent) => {
    const p = press.current;
    if (p && Math.hypot(event.clientX - p.x, event.clientY - p.y) > LONG_PRESS_SLOP) endPress();
  };

  const moreMenu = (d: DownloadSnapshot, event: MouseEvent) => {
    event.stopPropagation();
    if (!selected.has(d.id)) setSelected(new Set([d.id]));
    onContext(d, event.clientX, event.clientY);
  };

  if (rows.length === 0) {
    return (
      props.empty ?? (
        <div className="empty">
          <IconCloudDownload size={44} stroke={1.5} aria-hidden="true" />
          <b>{translate("empty_title")}</b>
          <span>{translate("empty_hint")}</span>
          <button type="button" className="btn primary" onClick={onAdd}>
            {translate("empty_btn")}
          </button>
        </div>
      )
    );
  }

  const totalSpeed = speedOrZero(props.totalSpeed ?? 0);

  return (
    <table className="table">
      <colgroup>
        {[
          "c-check",
          "c-num",
          "c-name",
          "c-size",
          "c-status",
          "c-state",
          "c-time",
          "c-date",
          "c-actions",
          "c-speed",
          "c-more",
        ].map((c) => (
          <col key={c} className={c} />
        ))}
      </colgroup>
      <thead>
        <tr>
          <th className="col-check">
            <CheckButton
              on={allSelected}
              label={translate("select_all")}
              onChange={(on) => setSelected(new Set(on ? order : []))}
            />
          </th>
          <th className="col-num">#</th>
          <SortHeader className="col-name" sortKey="name" sort={sort} setSort={setSort}>
            {translate("col_name")}
          </SortHeader>
          <SortHeader className="col-size" sortKey="size" sort={sort} setSort={setSort}>
            {translate("col_size")}
          </SortHeader>
          <SortHeader className="col-status" sortKey="status" sort={sort} setSort={setSort}>
            <span className="h-main">{translate("col_status")}</span>
            <span className="h-alt">{translate("col_progress")}</span>
          </SortHeader>
          <th className="col-state">
            <span className="h-main">{translate("col_status")}</span>
            <span className="h-alt">{translate("col_state")}</span>
          </th>
          <SortHeader className="col-time" sortKey="eta" sort={sort} setSort={setSort}>
            {translate("col_time")}
          </SortHeader>
          <SortHeader className="col-date" sortKey="date" sort={sort} setSort={setSort}>
            {translate("col_date")}
          </SortHeader>
          <th className="col-actions">{translate("total_speed_h", { speed: totalSpeed })}</th>
          <th className="col-speed">{translate("col_speed")}</th>
          <th className="col-more" aria-label={translate("more")} />
        </tr>
      </thead>
      <tbody>
        {rows.map((d, index) => {
          const classes = [
            selected.has(d.id) ? "selected" : "",
            isActive(d.status) ? "row-live" : "",
            d.status === "completed" ? "row-done" : "",
          ];
          const draggable = d.status === "completed" && onDragOut !== undefined && !touch;
          return (
            <tr
              key={d.id}
              className={classes.filter(Boolean).join(" ") || undefined}
              data-status={statusAttribute(d)}
              data-cat={d.category.toLowerCase()}
              data-ext={extensionBadge(d.file_name).toLowerCase()}
              draggable={draggable || undefined}
              onClick={(event) => onClick(d, event)}
              onDoubleClick={() => !touch && onOpen(d)}
              onContextMenu={(event) => onContextMenu(d, event)}
              onDragStart={draggable ? (event) => onDragStart(d, event) : undefined}
              onPointerDown={(event) => onPointerDown(d, event)}
              onPointerMove={onPointerMove}
              onPointerUp={endPress}
              onPointerCancel={endPress}
            >
              {/* A quick second click on the check box is no double click on the row. */}
              <td className="col-check" onDoubleClick={(event) => event.stopPropagation()}>
                <CheckButton
                  on={selected.has(d.id)}
                  label={translate("select_item", { name: d.file_name })}
                  onChange={(on) => toggle(d.id, on)}
                />
              </td>
              <td className="col-num">{localizeDigits(index + 1)}</td>
              <td className="col-name">
                <NameCell download={d} categories={categories} />
              </td>
              <td className="col-size">
                <span className="sz-full">{sizeText(d)}</span>
                <span className="sz-total">{totalSizeText(d)}</span>
              </td>
              <td className="col-status">
                <StatusCell download={d} />
              </td>
              <td className="col-state">
                <StateCell download={d} />
              </td>
              <td className="col-time">{timeLeft(d)}</td>
              <td className="col-date">{formatDate(d.finished_at ?? d.created_at)}</td>
              <td className="col-actions">{onAction && !touch && <RowActions download={d} onAction={onAction} />}</td>
              <td className="col-speed">
                <span className="sp">{speedCell(d)}</span>
                <span className="sp-bar">
                  <i style={{ transform: `scaleX(${rowPercent(d) / 100})` }} />
                </span>
              </td>
              <td className="col-more">
                <button
                  type="button"
                  className="more-btn"
                  aria-label={translate("more")}
                  title={translate("more")}
                  onClick={(event) => moreMenu(d, event)}
                  onDoubleClick={(event) => event.stopPropagation()}
                >
                  <IconDotsVertical size={16} aria-hidden="true" />
                </button>
              </td>
            </tr>
          );
        })}
      </tbody>
    </table>
  );
}
