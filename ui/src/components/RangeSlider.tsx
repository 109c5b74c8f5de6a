import type { CSSProperties } from "react";

// A range input whose filled share of the track (--fill) follows the value.
export function RangeSlider({
  value,
  min,
  max,
  onChange,
  label,
}: {
  value: number;
  min: number;
  max: number;
  onChange: (value: number) => void;
  label: string;
}) {
  const fill = ((value - min) / Math.max(1, max - min)) * 100;
  return (
    <input
      type="range"
      className="range"
      min={min}
      max={max}
      step={1}
      value={value}
      aria-label={label}
      style={{ "--fill": `${fill}%` } as CSSProperties}
      onChange={(event) => onChange(Math.round(Number(event.target.value)))}
    />
  );
}
