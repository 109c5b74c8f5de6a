import { IconDotsVertical } from "@tabler/icons-react";
import { memo, type DragEvent, type MouseEvent, type PointerEvent } from "react";
import { isActive, type Category, type DownloadSnapshot } from "../../backend/types";
import { CheckButton } from "../../components/CheckButton";
import { currentLanguage, formatDate, formatSpeed, localizeDigits, translate } from "../../i18n";
import { LookPart } from "./LookPart";
import { NameCell } from "./NameCell";
import { RowActions, rowButtons, type RowAction } from "./RowActions";
import { extensionBadge, rowPercent, sizeText, statusAttribute, timeLeft, totalSizeText, zeroSpeed } from "./rowText";
import { SizeText } from "./SizeText";
import { StateCell } from "./StateCell";
import { StatusCell } from "./StatusCell";

// What a row does with the user's gestures. The table hands every row the same object for its
// whole life, so a row draws again only when its own snapshot, place or selection changes. The parts
// of a row that a progress event leaves as they are name the row by its id, and the table finds
// the row's latest snapshot when they are used.
export interface RowHandlers {
  click(d: DownloadSnapshot, event: MouseEvent): void;
  doubleClick(d: DownloadSnapshot): void;
  contextMenu(d: DownloadSnapshot, event: MouseEvent): void;
  dragStart(d: DownloadSnapshot, event: DragEvent): void;
  pointerDown(d: DownloadSnapshot, event: PointerEvent): void;
  pointerMove(event: PointerEvent): void;
  endPress(): void;
  toggle(id: number, on: boolean): void;
  more(id: number, event: MouseEvent): void;
  action(id: number, action: RowAction): void;
}

export interface TableRowProps {
  download: DownloadSnapshot;
  index: number;
  selected: boolean;
  categories: readonly Category[];
  draggable: boolean;
  showActions: boolean;
  handlers: RowHandlers;
  // The virtualizer's measuring hook.
  measure: (row: HTMLTableRowElement | null) => void;
  // The start of the local day (a date of that day reads "Today").
  today: number;
}

// Drawn once for every row (React skips an element it was handed before).
const MORE_ICON = <IconDotsVertical size={16} aria-hidden="true" />;

function speedCell(d: DownloadSnapshot): string {
  // The unit of an idle row's zero comes from the text tables like every other unit.
  return isActive(d.status) ? formatSpeed(d.speed) || "—" : zeroSpeed("u_kb");
}

const stopDoubleClick = (event: MouseEvent) => event.stopPropagation();

// The parts of a row that a progress event does not change are drawn again only when what they show
// changes; the language is among what they are given, as their texts follow it.
const CheckCell = memo(function CheckCell({
  id,
  name,
  selected,
  toggle,
}: {
  id: number;
  name: string;
  selected: boolean;
  toggle: RowHandlers["toggle"];
  language: string;
}) {
  return (
    // A quick second click on the check box is no double click on the row.
    <td className="col-check" onDoubleClick={stopDoubleClick}>
      <CheckButton on={selected} label={translate("select_item", { name })} onChange={(on) => toggle(id, on)} />
    </td>
  );
});

const NumberCell = memo(function NumberCell({ index }: { index: number; language: string }) {
  return <td className="col-num">{localizeDigits(index + 1)}</td>;
});

const DateCell = memo(function DateCell({ at }: { at: string; today: number; language: string }) {
  return <td className="col-date">{formatDate(at)}</td>;
});

const MoreCell = memo(function MoreCell({ id, more }: { id: number; more: RowHandlers["more"]; language: string }) {
  return (
    <td className="col-more">
      <button
        type="button"
        className="more-btn"
        aria-label={translate("more")}
        title={translate("more")}
        onClick={(event) => more(id, event)}
        onDoubleClick={stopDoubleClick}
      >
        {MORE_ICON}
      </button>
    </td>
  );
});

export const TableRow = memo(function TableRow(props: TableRowProps) {
  const { download: d, index, selected, categories, draggable, showActions, handlers: h, today } = props;
  const language = currentLanguage();
  const classes = [
    selected ? "selected" : "",
    isActive(d.status) ? "row-live" : "",
    d.status === "completed" ? "row-done" : "",
  ];
  return (
    <tr
      ref={props.measure}
      data-index={index}
      className={classes.filter(Boolean).join(" ") || undefined}
      data-status={statusAttribute(d)}
      data-cat={d.category.toLowerCase()}
      data-ext={extensionBadge(d.file_name).toLowerCase()}
      draggable={draggable || undefined}
      onClick={(event) => h.click(d, event)}
      onDoubleClick={() => h.doubleClick(d)}
      onContextMenu={(event) => h.contextMenu(d, event)}
      onDragStart={draggable ? (event) => h.dragStart(d, event) : undefined}
      onPointerDown={(event) => h.pointerDown(d, event)}
      onPointerMove={h.pointerMove}
      onPointerUp={h.endPress}
      onPointerCancel={h.endPress}
    >
      <CheckCell id={d.id} name={d.file_name} selected={selected} toggle={h.toggle} language={language} />
      <NumberCell index={index} language={language} />
      <td className="col-name">
        <NameCell download={d} categories={categories} />
      </td>
      <td className="col-size">
        <span className="sz-full">
          <SizeText parts={sizeText(d)} />
        </span>
        <LookPart className="sz-total">{totalSizeText(d)}</LookPart>
      </td>
      <td className="col-status">
        <StatusCell download={d} />
      </td>
      <td className="col-state">
        <StateCell download={d} />
      </td>
      <td className="col-time">{timeLeft(d)}</td>
      <DateCell at={d.finished_at ?? d.created_at} today={today} language={language} />
      <td className="col-actions">
        {showActions && <RowActions id={d.id} buttons={rowButtons(d)} onAction={h.action} language={language} />}
      </td>
      <LookPart as="td" className="col-speed">
        <span className="sp">{speedCell(d)}</span>
        <span className="sp-bar">
          <i style={{ transform: `scaleX(${rowPercent(d) / 100})` }} />
        </span>
      </LookPart>
      <MoreCell id={d.id} more={h.more} language={language} />
    </tr>
  );
});
