import type { Queue } from "../backend/types";

// The queue a dialog puts its downloads into: one choice per queue, by name.
export function QueueSelect({
  queues,
  value,
  onChange,
}: {
  queues: readonly Queue[];
  value: number;
  onChange: (id: number) => void;
}) {
  return (
    <select value={value} onChange={(e) => onChange(Number(e.target.value))}>
      {queues.map((queue) => (
        <option key={queue.id} value={queue.id}>
          {queue.name}
        </option>
      ))}
    </select>
  );
}
