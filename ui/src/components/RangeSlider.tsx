import type { CSSProperties } from "react";

export interface RangeSliderProps {
  value: number;
  min: number;
  max: number;
  onChange: (value: number) => void;
  label: string;
}

// A whole-number slider whose track is filled up to the value (the style sheet reads --fill).
export function RangeSlider({ value, min, max, onChange, label }: RangeSliderProps) {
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
