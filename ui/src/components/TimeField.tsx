import { timeOfDay } from "./entryText";
import { PatternField } from "./PatternField";

// A time of day, 24-hour "HH:MM", whatever the system's locale.
export function TimeField(props: { value: string | null; onChange: (value: string | null) => void; label?: string }) {
  return <PatternField {...props} read={timeOfDay} placeholder="00:00" width={5} />;
}
