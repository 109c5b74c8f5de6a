// A line through a history of values, scaled to its largest.
export function Sparkline({ history }: { history: readonly number[] }) {
  const top = Math.max(...history, 1);
  const last = Math.max(1, history.length - 1);
  const points = history
    .map((v, i) => `${((i / last) * 200).toFixed(1)},${(38 - (v / top) * 34).toFixed(1)}`)
    .join(" ");
  return (
    <svg className="ins-spark" viewBox="0 0 200 40" preserveAspectRatio="none" aria-hidden="true">
      <polyline
        points={points}
        fill="none"
        style={{ stroke: "var(--graph-1, var(--accent-1))" }}
        vectorEffect="non-scaling-stroke"
      />
    </svg>
  );
}
