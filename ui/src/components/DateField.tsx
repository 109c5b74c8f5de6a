import { calendarDay } from "./entryText";
import { PatternField } from "./PatternField";

// A calendar day, "YYYY-MM-DD", whatever the system's locale.
export function DateField(props: { value: string | null; onChange: (value: string | null) => void; label?: string }) {
  return <PatternField {...props} read={calendarDay} placeholder="2025-01-31" width={10} />;
}
