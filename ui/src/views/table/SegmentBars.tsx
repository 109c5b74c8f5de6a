import { memo, type CSSProperties } from "react";
import { isActive, type DownloadSnapshot, type Segment } from "../../backend/types";

const scale = (fraction: number) => ({ transform: `scaleX(${fraction})` });

// Places along a bar in steps of a fifth of a percent, under a pixel of a list's bar: a piece's
// fill and the flow's outline take a new style, and are painted again, when a piece reaches the
// next step, not at every progress event's few more bytes.
const STEPS = 500;
const step = (bytes: number, size: number) => Math.round((bytes / size) * STEPS);

// How far a piece is filled, to the step its position has reached (full once it is done).
function pieceFill(s: Segment, size: number): number {
  if (s.pos >= s.end) return 1;
  const done = step(s.pos, size) - step(s.start, size);
  return Math.max(0, Math.min(1, done / Math.max(1e-9, ((s.end - s.start) / size) * STEPS)));
}

// The part of the bar that is done, piece by piece, as one outline: each piece a rectangle from its
// start to its position, joined along the bottom edge (where the joins enclose nothing), so that the
// number of points, and so the shape's transition, never depends on which pieces are being fetched.
function doneOutline(download: DownloadSnapshot, size: number): string {
  const at = (bytes: number) => `${((step(bytes, size) * 100) / STEPS).toFixed(1)}%`;
  return `polygon(${download.segments
    .map((s) => {
      const start = at(s.start);
      const pos = at(s.pos);
      return `${start} 100%, ${start} 0, ${pos} 0, ${pos} 100%`;
    })
    .join(", ")})`;
}

// One piece, drawn again only when its fill reaches another step or its flow starts or stops: of the
// pieces a bar is drawn again for, most have not moved.
const Piece = memo(function Piece({ start, end, size, fill, on }: { start: number; end: number; size: number; fill: number; on: boolean }) {
  return (
    <span style={{ left: `${(start / size) * 100}%`, width: `${((end - start) / size) * 100}%` }}>
      <i className={on ? "on" : undefined} style={scale(fill)} />
    </span>
  );
});

function flows(download: DownloadSnapshot, s: Segment): boolean {
  return isActive(download.status) && s.active && s.pos < s.end;
}

// Whether two snapshots draw the same bar: the same pieces, each at the same step and flowing or
// not alike. A progress event brings a few more bytes to every piece; a piece reaches its next
// step a few times a minute.
export function sameBar(a: DownloadSnapshot, b: DownloadSnapshot): boolean {
  if (a === b) return true;
  const size = a.size ?? 0;
  if (size !== (b.size ?? 0) || a.segments.length !== b.segments.length) return false;
  for (let i = 0; i < a.segments.length; i++) {
    const x = a.segments[i];
    const y = b.segments[i];
    if (x.start !== y.start || x.end !== y.end || step(x.pos, size) !== step(y.pos, size)) return false;
    if ((x.pos >= x.end) !== (y.pos >= y.end) || flows(a, x) !== flows(b, y)) return false;
  }
  return true;
}

// One piece per byte range, placed by bytes from the left (also in right-to-left text), each filled
// to its own progress; the overall fill lies under them, for themes that reveal it. The pieces being
// fetched show one flow per bar, under the pieces and cut to the done parts: one moving strip and one
// moving outline per bar instead of a strip and a fill transition per piece, which is what the frame
// of a progress event pays for. Drawn again only when the bar changes (sameBar), not for every
// progress event's few more bytes.
export const SegmentBars = memo(
  function SegmentBars({ download, percent }: { download: DownloadSnapshot; percent: number }) {
    const size = download.size ?? 0;
    const on = download.segments.map((s) => flows(download, s));
    return (
      <>
        <i className="total" style={scale(percent / 100)} />
        {on.some(Boolean) && (
          <i
            className="flow"
            style={{ "--segs": download.segments.length, clipPath: doneOutline(download, size) } as CSSProperties}
          />
        )}
        {download.segments.map((s, index) => (
          <Piece key={index} start={s.start} end={s.end} size={size} fill={pieceFill(s, size)} on={on[index]} />
        ))}
      </>
    );
  },
  (a, b) => a.percent === b.percent && sameBar(a.download, b.download),
);
