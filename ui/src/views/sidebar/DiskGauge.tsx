// A half-ring gauge of the used share of the download folder's volume, with a face for the mood.
const RADIUS = 58;
const ARC = Math.PI * RADIUS;
const PATH = `M 12 72 A ${RADIUS} ${RADIUS} 0 0 1 128 72`;

export function gaugeFace(pct: number): string {
  if (pct < 60) return "😊";
  if (pct < 85) return "😐";
  return "😖";
}

export function DiskGauge({ pct }: { pct: number }) {
  return (
    <div className="gauge">
      <svg width="140" height="84" viewBox="0 0 140 84" aria-hidden="true">
        <defs>
          <linearGradient id="gauge-grad" x1="0" y1="0" x2="1" y2="0">
            <stop offset="0" stopColor="#1f9a94" />
            <stop offset="0.36" stopColor="#3868fc" />
            <stop offset="0.66" stopColor="#9c65b7" />
            <stop offset="1" stopColor="#e7577e" />
          </linearGradient>
        </defs>
        <path d={PATH} fill="none" style={{ stroke: "var(--track)" }} strokeWidth="9" strokeLinecap="round" />
        <path
          className="gauge-fill"
          d={PATH}
          fill="none"
          stroke="url(#gauge-grad)"
          strokeWidth="9"
          strokeLinecap="round"
          strokeDasharray={`${(ARC * pct) / 100} ${ARC}`}
        />
      </svg>
      <span className="face" aria-hidden="true">
        {gaugeFace(pct)}
      </span>
    </div>
  );
}
