import { useState } from "react";
import { wholeNumberIn } from "./entryText";

// A number field that stores whole numbers within its bounds. While it has the focus it keeps the
// text as typed, so an entry may pass through values outside the bounds (typing 2048 into a field
// whose lower bound is 64 starts with "2"); every change still stores the clamped value, and
// leaving the field shows what was stored.
export function NumberField({
  value,
  min,
  max,
  onChange,
  label,
  nullable = false,
  boundAttributes = "both",
  disabled,
  className,
}: {
  value: number | null;
  min: number;
  max: number;
  onChange: (value: number | null) => void;
  label?: string;
  // An emptied field stores null instead of the lower bound.
  nullable?: boolean;
  // Which bounds the field shows as its own attributes (spinner limits).
  boundAttributes?: "both" | "min";
  disabled?: boolean;
  className?: string;
}) {
  const [typing, setTyping] = useState<string>();
  const stored = value === null ? "" : String(value);
  return (
    <input
      type="number"
      className={className}
      min={min}
      max={boundAttributes === "both" ? max : undefined}
      step={1}
      aria-label={label}
      disabled={disabled}
      value={typing ?? stored}
      onFocus={() => setTyping(stored)}
      onBlur={() => setTyping(undefined)}
      onChange={(event) => {
        const text = event.target.value;
        setTyping(text);
        onChange(nullable && text.trim() === "" ? null : wholeNumberIn(text, min, max));
      }}
    />
  );
}
