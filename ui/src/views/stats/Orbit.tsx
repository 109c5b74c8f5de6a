const R = 40;
const C = 2 * Math.PI * R;

// A ring filled to a fraction (at least 3 %, at most all of it), starting at the top.
export function Orbit({ fraction }: { fraction: number }) {
  const f = Math.min(1, Math.max(0.03, Number.isFinite(fraction) ? fraction : 0));
  return (
    <svg className="ins-orbit" viewBox="0 0 100 100" aria-hidden="true">
      <circle className="o-track" cx="50" cy="50" r={R} />
      <circle className="o-inner" cx="50" cy="50" r="27" />
      <circle className="o-arc" cx="50" cy="50" r={R} strokeDasharray={`${C * f} ${C}`} transform="rotate(-90 50 50)" />
      <circle className="o-dot" cx="50" cy="50" r="4" />
    </svg>
  );
}
