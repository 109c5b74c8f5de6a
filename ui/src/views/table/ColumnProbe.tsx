import { flushSync } from "react-dom";
import { createRoot, type Root } from "react-dom/client";
import { FIT_COLUMNS, type ColumnNeeds, type ColumnShapes, type FitColumn } from "./columnFit";
import { SizeText } from "./SizeText";
import { SortHeader } from "./SortHeader";
import type { SortOrder } from "./sortDownloads";
import { StatusLabel } from "./StatusCell";
import { headLabels } from "./TableHead";

// The shapes of the fitted columns' texts (columnFit.ts), each drawn once in a cell of its column's
// own classes inside a table of the table's own class, so the look's rules (fonts, letter spacing,
// upper case, paddings, borders) apply as they do to the rows, each cell as wide as its text. It is
// drawn apart from the page, and put beside the table only for the moment it is measured, within
// one task: no script and no gesture of the page ever finds a second table in it. Measured where
// the page's own layout is done (a resize observer's callback), it costs the layout of its own
// few cells, which it keeps to itself.

const SORT_KEYS = { size: "size", status: "status", time: "eta", date: "date" } as const;
const NO_SORT: SortOrder = { key: "name", dir: 1 };
const noSort = () => undefined;

// Pixels for the layout's rounding between a measured text and the cell that holds it.
const SLACK = 1;

function edges(element: Element): number {
  const s = getComputedStyle(element);
  return (
    (parseFloat(s.paddingLeft) || 0) +
    (parseFloat(s.paddingRight) || 0) +
    (parseFloat(s.borderLeftWidth) || 0) +
    (parseFloat(s.borderRightWidth) || 0)
  );
}

function rangeWidth(node: Node, start?: number, end?: number): number {
  const range = document.createRange();
  if (start === undefined) range.selectNodeContents(node);
  else {
    range.setStart(node, start);
    range.setEnd(node, end ?? (node.textContent ?? "").length);
  }
  return range.getBoundingClientRect().width;
}

function widthOf(element: Element | null): number {
  return element ? element.getBoundingClientRect().width : 0;
}

// The text node of an element that is drawn (a header's other label is hidden).
function shownText(element: Element): Text | undefined {
  const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if ((node.textContent ?? "").trim() && rangeWidth(node) > 0) return node as Text;
  }
  return undefined;
}

// The narrowest two lines of a text broken at one of its spaces: the widths of the first line and
// of the second, for the break that makes the wider of them the narrowest; none without a space.
function twoLines(text: Text | undefined): [number, number] | undefined {
  const content = text?.textContent ?? "";
  let best: [number, number] | undefined;
  for (let at = content.indexOf(" "); at > 0; at = content.indexOf(" ", at + 1)) {
    const lines: [number, number] = [rangeWidth(text!, 0, at), rangeWidth(text!, at + 1)];
    if (!best || Math.max(...lines) < Math.max(...best)) best = lines;
  }
  return best;
}

// A header: its label and sort icon side by side; the label may break onto a second line beside
// the icon.
function headNeed(th: Element): [number, number] {
  const pref = widthOf(th);
  const text = shownText(th);
  const lines = twoLines(text);
  if (!text || !lines) return [pref, pref];
  return [pref, pref - rangeWidth(text) + Math.max(...lines)];
}

// A status label: its main part, then its sub part on the same line or on a second one; a main part
// alone may break onto a second line, its icon leading the first. The bar under it keeps its width.
function statusNeed(td: Element): [number, number] {
  const label = td.querySelector(".lbl");
  if (!label) return [0, 0];
  const pad = edges(td);
  const bar = widthOf(td.querySelector(".bar"));
  const need = (width: number) => Math.max(width, bar) + pad;
  const pref = rangeWidth(label);
  const main = label.querySelector(".lbl-main");
  const sub = label.querySelector(".sub");
  const mainWidth = widthOf(main);
  if (sub) return [need(pref), need(Math.max(mainWidth, widthOf(sub)))];
  const text = main?.lastChild instanceof Text ? main.lastChild : undefined;
  const lines = twoLines(text);
  if (!text || !lines) return [need(pref), need(pref)];
  const lead = mainWidth - rangeWidth(text);
  return [need(pref), need(Math.max(lead + lines[0], lines[1]))];
}

function cellNeed(column: FitColumn, td: Element): [number, number] {
  if (column === "status") return statusNeed(td);
  const content = column === "size" ? widthOf(td.querySelector(".sz-full")) : rangeWidth(td);
  const width = content + edges(td);
  return [width, width];
}

function measureNeeds(probe: Element): ColumnNeeds {
  const needs = {} as ColumnNeeds;
  for (const column of FIT_COLUMNS) {
    let [pref, min] = [0, 0];
    const head = probe.querySelector(`th.col-${column}`);
    const cells = [...probe.querySelectorAll(`td.col-${column}`)];
    for (const [p, m] of [...(head ? [headNeed(head)] : []), ...cells.map((td) => cellNeed(column, td))]) {
      pref = Math.max(pref, p);
      min = Math.max(min, m);
    }
    needs[column] = { pref: Math.ceil(pref + SLACK), min: Math.ceil(min + SLACK) };
  }
  return needs;
}

// The markup of the probe: the fitted columns' headers, then one row per shape.
function ProbeTable({ shapes }: { shapes: ColumnShapes }) {
  return (
    <table className="table">
      <thead>
        <tr>
          {FIT_COLUMNS.map((column) => (
            <SortHeader
              key={column}
              className={`col-${column}`}
              sortKey={SORT_KEYS[column]}
              sort={NO_SORT}
              setSort={noSort}
            >
              {headLabels[column]()}
            </SortHeader>
          ))}
        </tr>
      </thead>
      <tbody>
        {shapes.size.map((parts) => (
          <tr key={`z${JSON.stringify(parts)}`}>
            <td className="col-size">
              <span className="sz-full">
                <SizeText parts={parts} />
              </span>
            </td>
          </tr>
        ))}
        {shapes.status.map((shape) => (
          <tr
            key={`s${JSON.stringify(shape)}`}
            className={shape.live ? "row-live" : undefined}
            data-status={shape.live ? "downloading" : undefined}
          >
            <td className="col-status">
              <div className="status">
                <StatusLabel parts={{ ...shape, error: false }} />
                {shape.bar && <div className="bar" />}
              </div>
            </td>
          </tr>
        ))}
        {shapes.time.map((text) => (
          <tr key={`t${text}`}>
            <td className="col-time">{text}</td>
          </tr>
        ))}
        {shapes.date.map((text) => (
          <tr key={`d${text}`}>
            <td className="col-date">{text}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

// What the look is made of: the root's attributes (look, theme, font, density, language), the
// theme's style sheet and the fonts loaded so far. Measurements stand while it stays the same.
function lookOf(): string {
  const root = document.documentElement;
  let loaded = 0;
  document.fonts.forEach((face) => {
    if (face.status === "loaded") loaded += 1;
  });
  const attributes = [...root.attributes].map((a) => `${a.name}=${a.value}`).join(" ");
  return `${attributes} ${root.className} ${loaded} ${document.getElementById("vyk-theme")?.textContent ?? ""}`;
}

export class ColumnProbe {
  private readonly element = document.createElement("div");
  private readonly root: Root;
  private drawn: { shapes: ColumnShapes; language: string } | undefined;
  private last: { shapes: ColumnShapes; language: string; columns: string; look: string; needs: ColumnNeeds } | undefined;

  constructor() {
    this.element.className = "fit-probe";
    this.element.setAttribute("aria-hidden", "true");
    this.root = createRoot(this.element);
  }

  // The needs of the shapes, measured beside `table` (inside the same box, so the same container
  // rules apply) with `columns` (the fitted columns the table shows) shown. Call it where the page
  // is laid out and no React render runs. The same shapes in the same look and columns are not
  // measured again: the table reads its layout again whenever its header's labels change size,
  // which the widths it was given make them do too.
  measure(table: HTMLTableElement, shapes: ColumnShapes, language: string, columns: string): ColumnNeeds {
    const look = lookOf();
    const last = this.last;
    if (last && last.shapes === shapes && last.language === language && last.columns === columns && last.look === look) {
      return last.needs;
    }
    if (this.drawn?.shapes !== shapes || this.drawn.language !== language) {
      flushSync(() => this.root.render(<ProbeTable shapes={shapes} />));
      this.drawn = { shapes, language };
    }
    table.after(this.element);
    try {
      const needs = measureNeeds(this.element);
      this.last = { shapes, language, columns, look, needs };
      return needs;
    } finally {
      this.element.remove();
    }
  }

  dispose() {
    // Not from inside React's own commit, where a root cannot be unmounted.
    setTimeout(() => this.root.unmount());
  }
}
