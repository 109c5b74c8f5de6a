import { isActive, type DownloadSnapshot } from "../../backend/types";

const scale = (fraction: number) => ({ transform: `scaleX(${fraction})` });

// One piece per byte range, placed by bytes from the left (also in right-to-left text), each filled
// to its own progress; the overall fill lies over them, for themes that reveal it.
export function SegmentBars({ download, percent }: { download: DownloadSnapshot; percent: number }) {
  const size = download.size ?? 0;
  const live = isActive(download.status);
  return (
    <>
      <i className="total" style={scale(percent / 100)} />
      {download.segments.map((s, index) => (
        <span key={index} style={{ left: `${(s.start / size) * 100}%`, width: `${((s.end - s.start) / size) * 100}%` }}>
          <i
            className={live && s.active && s.pos < s.end ? "on" : undefined}
            style={scale(Math.min(1, (s.pos - s.start) / Math.max(1, s.end - s.start)))}
          />
        </span>
      ))}
    </>
  );
}
