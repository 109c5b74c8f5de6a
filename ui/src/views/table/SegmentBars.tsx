import type { CSSProperties } from "react";
import { isActive, type DownloadSnapshot } from "../../backend/types";

const scale = (fraction: number) => ({ transform: `scaleX(${fraction})` });

// The part of the bar that is done, piece by piece, as one outline: each piece a rectangle from its
// start to its position, joined along the bottom edge (where the joins enclose nothing), so that the
// number of points, and so the shape's transition, never depends on which pieces are being fetched.
function doneOutline(download: DownloadSnapshot, size: number): string {
  const at = (bytes: number) => `${((bytes / size) * 100).toFixed(3)}%`;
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
            style={scale(Math.min(1, (s.pos - s.start) / Math.max(1, s.end - s.start)))}
          />
        </span>
      ))}
    </>
  );
}
