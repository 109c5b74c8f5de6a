import { useState, type KeyboardEvent } from "react";
import { localizeDigits } from "../i18n";
import { wholeNumberIn } from "./entryText";

// A number field that stores whole numbers within its bounds. While it has the focus it keeps the
// text as typed, so an entry may pass through values outside the bounds (typing 2048 into a field
// whose lower bound is 64 starts with "2"); every change still stores the clamped value, and
// leaving the field shows what was stored. It shows its number in the page's digits (Persian digits
// in Persian, like every other figure of the page), which a number input cannot, so it is a text
// field that acts as a spin button: the arrow keys step it by one within its bounds.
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
  const stored = value === null ? "" : localizeDigits(value);
  const step = (event: KeyboardEvent<HTMLInputElement>) => {
    const by = event.key === "ArrowUp" ? 1 : event.key === "ArrowDown" ? -1 : 0;
    if (by === 0) return;
    event.preventDefault();
    const next = wholeNumberIn(String((value ?? min) + by), min, max);
    setTyping(localizeDigits(next));
    onChange(next);
  };
  return (
    <input
      type="text"
      inputMode="numeric"
      role="spinbutton"
      className={className}
      aria-valuemin={min}
      aria-valuemax={boundAttributes === "both" ? max : undefined}
      aria-valuenow={value ?? undefined}
      aria-label={label}
      autoComplete="off"
      spellCheck={false}
      disabled={disabled}
      value={typing ?? stored}
      onFocus={() => setTyping(stored)}
      onBlur={() => setTyping(undefined)}
      onKeyDown={step}
      onChange={(event) => {
        const text = event.target.value;
        setTyping(text);
        onChange(nullable && text.trim() === "" ? null : wholeNumberIn(text, min, max));
      }}
    />
  );
}
