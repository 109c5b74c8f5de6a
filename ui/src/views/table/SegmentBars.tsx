import type { CSSProperties } from "react";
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
    .map((s) => `${at(s.start)} 100%, ${at(s.start)} 0, ${at(s.pos)} 0, ${at(s.pos)} 100%`)
    .join(", ")})`;
}

// One piece per byte range, placed by bytes from the left (also in right-to-left text), each filled
// to its own progress; the overall fill lies under them, for themes that reveal it. The pieces being
// fetched show one flow per bar, under the pieces and cut to the done parts: one moving strip and one
// moving outline per bar instead of a strip and a fill transition per piece, which is what the frame
// of a progress event pays for.
export function SegmentBars({ download, percent }: { download: DownloadSnapshot; percent: number }) {
  const size = download.size ?? 0;
  const live = isActive(download.status);
  const on = download.segments.map((s) => live && s.active && s.pos < s.end);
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
        <span key={index} style={{ left: `${(s.start / size) * 100}%`, width: `${((s.end - s.start) / size) * 100}%` }}>
          <i
            className={on[index] ? "on" : undefined}
            style={scale(pieceFill(s, size))}
          />
        </span>
      ))}
    </>
  );
}
