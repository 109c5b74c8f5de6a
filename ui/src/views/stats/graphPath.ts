// The speed graph's curve: samples placed across a 600 by 100 box, y = 96 for nothing and 8 for
// the top, joined by a Catmull-Rom spline written as cubic Bézier segments.
export const GRAPH_W = 600;
export const GRAPH_H = 100;

export function graphPoints(samples: readonly number[], top: number): [number, number][] {
  const last = Math.max(1, samples.length - 1);
  return samples.map((s, i) => [(i / last) * GRAPH_W, GRAPH_H - 4 - (s / top) * (GRAPH_H - 12)]);
}

const n = (v: number) => Number(v.toFixed(2));

export function curvePath(points: readonly [number, number][]): string {
  if (!points.length) return "";
  const at = (i: number) => points[Math.max(0, Math.min(points.length - 1, i))];
  let d = `M${n(points[0][0])} ${n(points[0][1])}`;
  for (let i = 0; i < points.length - 1; i += 1) {
    const [p0, p1, p2, p3] = [at(i - 1), at(i), at(i + 1), at(i + 2)];
    const c1 = [p1[0] + (p2[0] - p0[0]) / 6, p1[1] + (p2[1] - p0[1]) / 6];
    const c2 = [p2[0] - (p3[0] - p1[0]) / 6, p2[1] - (p3[1] - p1[1]) / 6];
    d += ` C${n(c1[0])} ${n(c1[1])} ${n(c2[0])} ${n(c2[1])} ${n(p2[0])} ${n(p2[1])}`;
  }
  return d;
}
