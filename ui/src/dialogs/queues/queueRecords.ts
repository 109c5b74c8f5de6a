import type { Queue, Schedule } from "../../backend/types";

// A working copy shares nothing with the record it was taken from.
export function copyQueue(queue: Queue): Queue {
  return { ...queue, items: [...queue.items], schedule: { ...queue.schedule, days: [...queue.schedule.days] } };
}

const defaultSchedule: Schedule = {
  enabled: false,
  start_time: null,
  stop_time: null,
  days: [false, false, false, false, false, false, false],
  once_date: null,
  on_complete: "none",
  sync_every_min: null,
  retries: 10,
};

// What New queue sends: a copy of the first queue (its limit and its whole timetable) without
// files, not built in, under a new name; id 0 asks the native side for the next free id. With no
// queue to copy, the record's defaults stand in.
export function newQueueRecord(first: Queue | undefined, name: string): Queue {
  const base: Queue = first
    ? copyQueue(first)
    : { id: 0, name, max_concurrent: 1, items: [], running: false, schedule: { ...defaultSchedule, days: [...defaultSchedule.days] }, builtin: false, last_trigger: null, last_sync: null };
  return { ...base, id: 0, name, items: [], builtin: false };
}
