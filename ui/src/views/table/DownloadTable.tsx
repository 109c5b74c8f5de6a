import { IconCloudDownload } from "@tabler/icons-react";
import { useVirtualizer } from "@tanstack/react-virtual";
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type KeyboardEvent,
  type ReactNode,
} from "react";
import { flushSync } from "react-dom";
import { backend } from "../../backend";
import type { Category, DownloadSnapshot } from "../../backend/types";
import { useNarrow } from "../../components/useNarrow";
import { currentLanguage, translate } from "../../i18n";
import { allSelected } from "../mainModel";
import { localDay, speedOrZero } from "../stats/downloadStats";
import { useLatest } from "../useLatest";
import type { RowAction } from "./RowActions";
import { ColumnProbe } from "./ColumnProbe";
import { fitWidths, NO_SHAPES, ShapeTally, type ColumnNeeds, type FitColumn } from "./columnFit";
import { clickSelection } from "./selection";
import type { SortOrder } from "./sortDownloads";
import { HeadEnd, HeadStart } from "./TableHead";
import { TableRow, type RowHandlers } from "./TableRow";
import { rowPitch, rowSpacing, scrollParent, tabStops } from "./virtualRows";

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
// A first guess of a row's height with the space between rows; every drawn row is measured.
const ROW_ESTIMATE = 59;
// Rows drawn beyond each edge of the visible part, so a quick scroll or a Tab to the next row's
// check box finds it drawn. Each of them is drawn again at every progress event while its download
// runs, so they are few: three on each side, enough for Tab and the arrow keys to find the next.
const OVERSCAN = 3;

// The same ids as `was`, in the same order.
function sameOrder(was: readonly number[], rows: readonly DownloadSnapshot[]): boolean {
  if (was.length !== rows.length) return false;
  for (let i = 0; i < rows.length; i++) if (rows[i].id !== was[i]) return false;
  return true;
}

// What the name and the fitted columns share of the table's width: the table less the check box
// and the columns a look shows at fixed widths; the table's width, and which fitted columns show.
interface FitRoom {
  width: number;
  room: number;
  shown: FitColumn[];
}

const FITTED: Readonly<Record<string, FitColumn>> = {
  "col-size": "size",
  "col-status": "status",
  "col-time": "time",
  "col-date": "date",
};

function readRoom(table: HTMLTableElement, header: HTMLElement, scroller: HTMLElement): FitRoom {
  const s = getComputedStyle(scroller);
  const inside = scroller.clientWidth - (parseFloat(s.paddingLeft) || 0) - (parseFloat(s.paddingRight) || 0);
  const width = Math.max(inside, parseFloat(getComputedStyle(table).minWidth) || 0);
  let room = width;
  const shown: FitColumn[] = [];
  for (const th of header.querySelectorAll("th")) {
    const fitted = FITTED[th.classList[0]];
    const used = th.getBoundingClientRect().width;
    if (fitted) {
      if (used > 0) shown.push(fitted);
    } else if (!th.classList.contains("col-name")) room -= used;
  }
  return { width, room, shown };
}

const sameRoom = (a: FitRoom | undefined, b: FitRoom) =>
  a !== undefined && a.width === b.width && a.room === b.room && a.shown.join() === b.shown.join();

const sameNeeds = (a: ColumnNeeds | undefined, b: ColumnNeeds) =>
  a !== undefined && (Object.keys(b) as FitColumn[]).every((c) => a[c].pref === b[c].pref && a[c].min === b[c].min);

// The name keeps a third of the table before a status label or a header takes a second line.
const NAME_SHARE = 1 / 3;

const COLUMNS = [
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
];

const COLGROUP = (
  <colgroup>
    {COLUMNS.map((c) => (
      <col key={c} className={c} />
    ))}
  </colgroup>
);

// The list of downloads. Only the rows in and near the scrolled view are in the document; the
// space of the others is held by the body's padding rows (--pad-top, --pad-bottom), so the table
// keeps its own scroll height and a thousand-row history costs what a screenful does. Each row is
// drawn again only when its own snapshot, position or selection changes; a progress event for 50
// running downloads therefore touches 50 rows at most. The table keeps nothing but a running long
// press; rows, selection, order and handlers come from the main window.
export function DownloadTable(props: DownloadTableProps) {
  const { rows, categories, selected, sort, setSort } = props;
  const touch = useNarrow() || backend.phone;
  const latest = useLatest({ ...props, touch });
  const press = useRef<{ x: number; y: number; timer: ReturnType<typeof setTimeout> }>(undefined);
  const lastLongPress = useRef<number>(undefined);
  const table = useRef<HTMLTableElement>(null);
  const head = useRef<HTMLTableSectionElement>(null);
  const body = useRef<HTMLTableSectionElement>(null);
  const [scroller, setScroller] = useState<HTMLElement | null>(null);
  const [bodyOffset, setBodyOffset] = useState(0);
  const [spacing, setSpacing] = useState(0);
  const spacingRef = useRef(spacing);

  // The ids in table order; the same array while they stay the same (a progress event), so the
  // virtualizer keeps its measurements instead of rebuilding one per row of a long list.
  const lastOrder = useRef<number[]>([]);
  const order = useMemo(() => {
    if (!sameOrder(lastOrder.current, rows)) lastOrder.current = rows.map((d) => d.id);
    return lastOrder.current;
  }, [rows]);
  const everySelected = allSelected(rows, selected);
  const language = currentLanguage();
  // A date of the current local day reads "Today": every row takes its start, so a new day writes
  // the dates again.
  const today = localDay(new Date()).start;

  // Every row gets this one object; its members read the latest props when they run.
  const handlers = useMemo<RowHandlers>(() => {
    const endPress = () => {
      if (press.current) clearTimeout(press.current.timer);
      press.current = undefined;
    };
    const toggle = (id: number, on: boolean) => {
      const next = new Set(latest.current.selected);
      if (on) next.add(id);
      else next.delete(id);
      latest.current.setSelected(next);
    };
    return {
      click(d, event) {
        const p = latest.current;
        if (p.touch) {
          // The tap that ends a long press has done its work already.
          if (lastLongPress.current === d.id) {
            lastLongPress.current = undefined;
            return;
          }
          if (p.selected.size > 0) toggle(d.id, !p.selected.has(d.id));
          else p.onOpen(d);
          return;
        }
        const ctrl = event.ctrlKey || event.metaKey;
        const order = p.rows.map((r) => r.id);
        p.setSelected(clickSelection(p.selected, order, d.id, { ctrl, shift: event.shiftKey }));
        if (!ctrl && !event.shiftKey) p.onRowClick?.(d);
      },
      doubleClick(d) {
        if (!latest.current.touch) latest.current.onOpen(d);
      },
      contextMenu(d, event) {
        event.preventDefault();
        const p = latest.current;
        if (p.touch) return;
        if (!p.selected.has(d.id)) p.setSelected(new Set([d.id]));
        p.onContext(d, event.clientX, event.clientY);
      },
      dragStart(d, event) {
        event.preventDefault();
        const p = latest.current;
        const ids = p.selected.has(d.id)
          ? p.rows.filter((r) => p.selected.has(r.id) && r.status === "completed").map((r) => r.id)
          : [d.id];
        p.onDragOut?.(ids);
      },
      pointerDown(d, event) {
        if (!latest.current.touch || event.pointerType === "mouse") return;
        endPress();
        const { clientX: x, clientY: y } = event;
        const timer = setTimeout(() => {
          endPress();
          navigator.vibrate?.(12);
          lastLongPress.current = d.id;
          const p = latest.current;
          const next = new Set(p.selected);
          next.add(d.id);
          p.setSelected(next);
          p.onContext(d, x, y);
        }, LONG_PRESS_MS);
        press.current = { x, y, timer };
      },
      pointerMove(event) {
        const p = press.current;
        if (p && Math.hypot(event.clientX - p.x, event.clientY - p.y) > LONG_PRESS_SLOP) endPress();
      },
      endPress,
      toggle,
      more(id, event) {
        event.stopPropagation();
        const p = latest.current;
        const d = p.rows.find((r) => r.id === id);
        if (!d) return;
        if (!p.selected.has(id)) p.setSelected(new Set([id]));
        p.onContext(d, event.clientX, event.clientY);
      },
      action(id, action) {
        const p = latest.current;
        const d = p.rows.find((r) => r.id === id);
        if (d) p.onAction?.(d, action);
      },
    };
  }, [latest]);

  const selectAll = useCallback(
    (on: boolean) => latest.current.setSelected(new Set(on ? latest.current.rows.map((d) => d.id) : [])),
    [latest],
  );

  // The fitted columns' widths (columnFit.ts): the shapes of the list's texts, tallied as the list
  // changes, their needs as the probe measures them and the room the table gives them. The narrow
  // layout's cards have no columns.
  const tally = useRef<ShapeTally>(undefined);
  tally.current ??= new ShapeTally();
  const shapes = useMemo(
    () => (touch ? NO_SHAPES : tally.current!.update(rows, `${language} ${today}`)),
    [rows, language, today, touch],
  );
  const fitInputs = useLatest({ shapes, language });
  const probe = useRef<ColumnProbe>(undefined);
  useEffect(() => () => probe.current?.dispose(), []);
  const [fit, setFit] = useState<{ room: FitRoom; needs: ColumnNeeds }>();
  const layoutObserver = useRef<ResizeObserver>(undefined);

  // The element that scrolls the table (the main window's table-wrap, a pane of the narrow
  // layout), where the body starts inside it (below the sticky header) and the space between rows.
  // Read once the header has been laid out and whenever its size changes (a theme, the density, the
  // language, the layout turning narrow or wide), after the browser's own layout, where reading it
  // costs nothing. The table is laid out while the list is empty too (unseen), so all of this is
  // known before the first rows come: they are drawn in the render that brings them, with no layout
  // out of turn and no second render in the same task, as when a burst of links fills an empty list.
  // A list that is there from the first render (the window's start) has its rows drawn within the
  // first reading, before that frame is painted: the window shows with its page drawn and must not
  // show an empty table for a frame. The header alone is watched, so rows that come do not report
  // a new size in the frame that drew them.
  // The fitted columns are measured in the same reading, so the first frame has them too, and
  // again whenever the header's labels change size (a look, a font, a language), a column a look
  // shows at a fixed width comes or goes, or new shapes come (which observe the header anew).
  useEffect(() => {
    const element = table.current;
    const header = head.current;
    if (!element || !header) return;
    const read = () => {
      const scrolling = scrollParent(element);
      const between = rowSpacing(element);
      const top =
        scrolling && body.current ? body.current.getBoundingClientRect().top - scrolling.getBoundingClientRect().top : 0;
      // The probe lays out its own cells, so it is measured after every other reading.
      const room = scrolling && !touch ? readRoom(element, header, scrolling) : undefined;
      const { shapes: shown, language: words } = fitInputs.current;
      const needs = room && (probe.current ??= new ColumnProbe()).measure(element, shown, words, room.shown.join());
      flushSync(() => {
        setScroller(scrolling);
        spacingRef.current = between;
        setSpacing(between);
        if (scrolling) setBodyOffset(Math.max(0, Math.round(top + scrolling.scrollTop)));
        if (room && needs) {
          setFit((was) => (was && sameRoom(was.room, room) && sameNeeds(was.needs, needs) ? was : { room, needs }));
        }
      });
    };
    const observer = new ResizeObserver(read);
    observer.observe(header);
    for (const th of header.querySelectorAll("th")) {
      observer.observe(FITTED[th.classList[0]] ? (th.querySelector("button") ?? th) : th);
    }
    layoutObserver.current = observer;
    return () => {
      observer.disconnect();
      layoutObserver.current = undefined;
    };
  }, [touch, fitInputs]);
  useLayoutEffect(() => {
    const header = head.current;
    if (!header || !layoutObserver.current) return;
    layoutObserver.current.unobserve(header);
    layoutObserver.current.observe(header);
  }, [shapes, language]);
  const fitStyle = useMemo(() => {
    if (touch || !fit) return undefined;
    const { room, needs } = fit;
    const widths = fitWidths(needs, room.shown, room.room, room.width * NAME_SHARE);
    const style: Record<string, string> = {};
    for (const [column, width] of Object.entries(widths)) style[`--fit-${column}`] = `${width}px`;
    return style as CSSProperties;
  }, [touch, fit]);

  const getItemKey = useCallback((index: number) => order[index], [order]);
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scroller,
    estimateSize: () => ROW_ESTIMATE,
    overscan: OVERSCAN,
    scrollMargin: bodyOffset,
    getItemKey,
    measureElement: (row, entry, instance) => {
      // Called without an observer's entry from a row's ref, inside React's commit, where reading
      // the layout makes the browser lay out the whole window out of turn: once for every commit
      // while a burst of links grows the list, a long task each time. The resize observer reports
      // every newly drawn row after the browser's own layout, where the reading costs nothing; until
      // then the row keeps the size it was given.
      if (!entry) return instance.itemSizeCache.get(order[instance.indexFromElement(row)]) ?? ROW_ESTIMATE;
      return rowPitch(row, spacingRef.current);
    },
  });
  const measure = useCallback((row: HTMLTableRowElement | null) => virtualizer.measureElement(row), [virtualizer]);

  // Tab and Shift+Tab walk the rows' controls in order, but the browser only finds the next one
  // among the drawn rows: Tab held down on a slow machine outruns the scroll that draws more and
  // would leave the table with rows still to come. So from the last control of the last drawn row
  // (the first of the first, going back) the table scrolls the next row in itself and focuses its
  // first control (its last, going back) once it is drawn. Presses meanwhile count from that row.
  const pendingFocus = useRef<{ index: number; back: boolean }>(undefined);
  const rowAt = (index: number) => body.current?.querySelector<HTMLTableRowElement>(`tr[data-index="${index}"]`);
  const onBodyKeyDown = (event: KeyboardEvent<HTMLTableSectionElement>) => {
    if (event.key !== "Tab" || event.ctrlKey || event.altKey || event.metaKey) return;
    const row = (event.target as Element).closest("tr");
    if (!row) return;
    const back = event.shiftKey;
    const pending = pendingFocus.current;
    if (!pending) {
      const stops = tabStops(row);
      if (event.target !== (back ? stops[0] : stops[stops.length - 1])) return;
    }
    const next = (pending?.index ?? Number(row.dataset.index)) + (back ? -1 : 1);
    if (next < 0 || next >= rows.length) {
      // Past either end the focus leaves the table the usual way, unless a row is still coming.
      if (pending) event.preventDefault();
      return;
    }
    if (!pending && rowAt(next)) return;
    event.preventDefault();
    pendingFocus.current = { index: next, back };
    virtualizer.scrollToIndex(next);
  };
  useLayoutEffect(() => {
    const pending = pendingFocus.current;
    const row = pending && rowAt(pending.index);
    if (!pending || !row) return;
    pendingFocus.current = undefined;
    const stops = tabStops(row);
    (pending.back ? stops[stops.length - 1] : stops[0])?.focus();
  });

  const totalSpeed = speedOrZero(props.totalSpeed ?? 0);
  const items = virtualizer.getVirtualItems();
  const padTop = items.length ? items[0].start - bodyOffset : 0;
  // The items' offsets count from the top of the scrolled element, the total size from the body's.
  const padBottom = items.length ? virtualizer.getTotalSize() + bodyOffset - items[items.length - 1].end : 0;
  // A padding row takes the space between rows too, so it is that much lower than the rows it
  // stands for; none is drawn where no row is left out.
  const padding = {
    "--pad-top": `${Math.max(0, padTop - spacing)}px`,
    "--pad-bottom": `${Math.max(0, padBottom - spacing)}px`,
  } as CSSProperties;
  const bodyClasses = [padTop > 0 ? "pad-top" : "", padBottom > 0 ? "pad-bottom" : ""].filter(Boolean).join(" ");
  const draggable = props.onDragOut !== undefined && !touch;
  const showActions = props.onAction !== undefined && !touch;

  const empty = rows.length === 0;
  const list = (
    <table
      className={empty ? "table idle" : "table"}
      ref={table}
      style={fitStyle}
      aria-rowcount={rows.length + 1}
      aria-hidden={empty || undefined}
    >
      {COLGROUP}
      <thead ref={head}>
        <tr>
          <HeadStart everySelected={everySelected} onSelectAll={selectAll} sort={sort} setSort={setSort} language={language} />
          <th className="col-actions">{translate("total_speed_h", { speed: totalSpeed })}</th>
          <HeadEnd language={language} />
        </tr>
      </thead>
      <tbody
        ref={body}
        className={bodyClasses || undefined}
        style={padding}
        onKeyDown={onBodyKeyDown}
        // Focus taken elsewhere meanwhile stays there; a row scrolled out of the document takes
        // its focus with it, but towards nothing.
        onBlur={(event) => {
          if (event.relatedTarget) pendingFocus.current = undefined;
        }}
      >
        {items.map((item) => {
          const d = rows[item.index];
          return (
            <TableRow
              key={d.id}
              download={d}
              index={item.index}
              selected={selected.has(d.id)}
              categories={categories}
              draggable={draggable && d.status === "completed"}
              showActions={showActions}
              handlers={handlers}
              measure={measure}
              today={today}
            />
          );
        })}
      </tbody>
    </table>
  );
  return (
    <>
      {list}
      {empty && (props.empty ?? (
        <div className="empty">
          <IconCloudDownload size={44} stroke={1.5} aria-hidden="true" />
          <b>{translate("empty_title")}</b>
          <span>{translate("empty_hint")}</span>
          <button type="button" className="btn primary" onClick={props.onAdd}>
            {translate("empty_btn")}
          </button>
        </div>
      ))}
    </>
  );
}
