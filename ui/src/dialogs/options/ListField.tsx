import { useState } from "react";
import { listEntries } from "./settingsRules";

// A list edited as text. While it has the focus the field keeps the text as typed, separators at
// the end included, so entries can be typed one after the other; every change stores the parsed
// list, and leaving the field shows that list joined by single spaces.
export function ListField({
  value,
  onChange,
  dropLeadingPoint,
  label,
  placeholder,
}: {
  value: string[];
  onChange: (value: string[]) => void;
  dropLeadingPoint: boolean;
  label: string;
  placeholder?: string;
}) {
  const [typing, setTyping] = useState<string>();
  const stored = value.join(" ");
  return (
    <input
      type="text"
      dir="ltr"
      spellCheck={false}
      aria-label={label}
      placeholder={placeholder}
      value={typing ?? stored}
      onFocus={() => setTyping(stored)}
      onBlur={() => setTyping(undefined)}
      onChange={(e) => {
        setTyping(e.target.value);
        onChange(listEntries(e.target.value, dropLeadingPoint));
      }}
    />
  );
}
