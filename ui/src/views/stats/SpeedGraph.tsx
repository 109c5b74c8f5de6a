import { memo, useMemo, useRef, type RefObject } from "react";
import { formatSpeed, localizeDigits, translate } from "../../i18n";
import { speedOrZero } from "./downloadStats";
import { curvePath, graphPoints, GRAPH_H, GRAPH_W } from "./graphPath";
import { Held } from "./Held";
import { useOnScreen } from "./useOnScreen";
import { useSamples } from "./useSamples";

const SAMPLES = 90;

// The total speed of the last 90 seconds as a smooth curve (hidden unless a theme reveals it).
export const SpeedGraph = memo(function SpeedGraph({ totalSpeed, active }: { totalSpeed: number; active: number }) {
  const block = useRef<HTMLElement>(null);
  const shown = useOnScreen(block);
  const samples = useSamples(SAMPLES, totalSpeed, shown);
  return (
    <Held shown={shown}>
      <GraphBlock block={block} totalSpeed={totalSpeed} active={active} samples={samples} />
    </Held>
  );
});

function GraphBlock({
  block,
  totalSpeed,
  active,
  samples,
}: {
  block: RefObject<HTMLElement | null>;
  totalSpeed: number;
  active: number;
  samples: number[];
}) {
  const peak = Math.max(...samples);
  // The curve follows the samples, once a second, not the total speed of every progress event.
  const curve = useMemo(() => curvePath(graphPoints(samples, Math.max(peak, 1))), [samples, peak]);
  return (
    <section ref={block} className="graph" aria-label={translate("graph_title")}>
      <header className="g-head">
        <b className="g-title">
          <span className="gt-main">{translate("graph_title")}</span>
          <span className="gt-band">{translate("graph_title_band")}</span>
          <span className="gt-bw">{translate("graph_title_bw")}</span>
        </b>
        <span className="grow" />
        <span className="g-stat">
          {translate("graph_total")} <b>{speedOrZero(totalSpeed)}</b>
        </span>
        <span className="g-stat">
          {translate("graph_active")} <b>{active}</b>
        </span>
      </header>
      <div className="g-body">
        <div className="g-axis">
          {/* Labelled by the peak, so a graph of nothing reads 0 throughout. */}
          {[peak, peak / 2, 0].map((v, i) => (
            <span key={i}>{formatSpeed(v) || localizeDigits(0)}</span>
          ))}
        </div>
        <svg className="g-plot" viewBox={`0 0 ${GRAPH_W} ${GRAPH_H}`} preserveAspectRatio="none" aria-hidden="true">
          <defs>
            <linearGradient id="graph-fill" x1="0" y1="0" x2="0" y2="1">
              <stop offset="0" style={{ stopColor: "var(--graph-1, var(--accent-1))", stopOpacity: 0.45 }} />
              <stop offset="1" style={{ stopColor: "var(--graph-2, var(--accent-2))", stopOpacity: 0 }} />
            </linearGradient>
            <linearGradient id="graph-line" x1="0" y1="0" x2="1" y2="0">
              <stop offset="0" style={{ stopColor: "var(--graph-1, var(--accent-1))" }} />
              <stop offset="1" style={{ stopColor: "var(--graph-2, var(--accent-2))" }} />
            </linearGradient>
          </defs>
          <path className="g-area" d={`${curve} L${GRAPH_W} ${GRAPH_H} L0 ${GRAPH_H} Z`} fill="url(#graph-fill)" />
          <path
            className="g-line"
            d={curve}
            fill="none"
            stroke="url(#graph-line)"
            strokeWidth="2"
            vectorEffect="non-scaling-stroke"
          />
        </svg>
        <div className="g-cards">
          <div className="g-card g-now">
            <b>{speedOrZero(totalSpeed)}</b>
            <small>{translate("current_speed")}</small>
          </div>
          <div className="g-card g-peak">
            <b>{speedOrZero(peak)}</b>
            <small>{translate("graph_peak")}</small>
          </div>
        </div>
      </div>
    </section>
  );
}
