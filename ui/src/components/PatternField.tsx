import { useState } from "react";
import { localizeDigits } from "../i18n";

// A text field for a value of a fixed written form (a time of day, a calendar day). Such fields are
// plain text on purpose: the web view's own time and date inputs follow the system's locale (an
// English Windows shows hours with AM and PM), while the scheduler reads exactly these forms. A
// field keeps what is typed while it has the focus, stores each entry that reads as a valid value
// (an emptied field stores null), and marks an entry that does not; leaving it shows what is stored.
// What it shows is in the page's digits (Persian digits in Persian, like every other figure of the
// page); what is typed is read in either digit form.
export function PatternField({
  value,
  onChange,
  read,
  placeholder,
  width,
  label,
}: {
  value: string | null;
  onChange: (value: string | null) => void;
  read: (text: string) => string | null | undefined;
  placeholder: string;
  width: number;
  label?: string;
}) {
  const [typing, setTyping] = useState<string>();
  const stored = value === null ? "" : localizeDigits(value);
  const invalid = typing !== undefined && read(typing) === undefined;
  return (
    <input
      type="text"
      inputMode="numeric"
      dir="ltr"
      autoComplete="off"
      spellCheck={false}
      maxLength={width}
      placeholder={localizeDigits(placeholder)}
      aria-label={label}
      aria-invalid={invalid || undefined}
      className={invalid ? "invalid" : undefined}
      value={typing ?? stored}
      onFocus={() => setTyping(stored)}
      onBlur={() => setTyping(undefined)}
      onChange={(event) => {
        setTyping(event.target.value);
        const reading = read(event.target.value);
        if (reading !== undefined) onChange(reading);
      }}
    />
  );
}
