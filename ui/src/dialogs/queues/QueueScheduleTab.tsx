import type { PostAction, Schedule } from "../../backend/types";
import { CheckButton } from "../../components/CheckButton";
import { DateField } from "../../components/DateField";
import { NumberField } from "../../components/NumberField";
import { TimeField } from "../../components/TimeField";
import { translate, type TextKey } from "../../i18n";

const dayKeys: readonly TextKey[] = ["d_mon", "d_tue", "d_wed", "d_thu", "d_fri", "d_sat", "d_sun"];

const postActions: readonly { value: PostAction; key: TextKey }[] = [
  { value: "none", key: "q_none" },
  { value: "exit", key: "q_exit" },
  { value: "sleep", key: "q_sleep" },
  { value: "hibernate", key: "q_hibernate" },
  { value: "shutdown", key: "q_shutdown" },
];

// Bounds of the number fields. A queue retries a failed file at most this often per run, and
// synchronises at least once in this many minutes (thirty days) when it synchronises at all; both
// stay far inside what the native side stores.
export const RETRIES_MAX = 100;
export const SYNC_MINUTES_MAX = 30 * 24 * 60;

// The timetable of the queue's working copy.
export function QueueScheduleTab({ schedule, onChange }: { schedule: Schedule; onChange: (patch: Partial<Schedule>) => void }) {
  const enableLabel = translate("q_enable");
  return (
    <div className="q-schedule">
      <label className="check-row">
        <CheckButton on={schedule.enabled} onChange={(enabled) => onChange({ enabled })} label={enableLabel} />
        <span>{enableLabel}</span>
      </label>

      <div className="field-row">
        <label className="field">
          <span className="f-lbl">{translate("q_start_at")}</span>
          <TimeField value={schedule.start_time} onChange={(start_time) => onChange({ start_time })} />
        </label>
        <label className="field">
          <span className="f-lbl">{translate("q_stop_at")}</span>
          <TimeField value={schedule.stop_time} onChange={(stop_time) => onChange({ stop_time })} />
        </label>
      </div>

      <div className="field">
        <span className="f-lbl">{translate("q_days")}</span>
        <div className="q-days">
          {dayKeys.map((key, index) => {
            const on = Boolean(schedule.days[index]);
            return (
              <button
                key={key}
                type="button"
                className={on ? "q-day on" : "q-day"}
                aria-pressed={on}
                onClick={() => {
                  const days = Array.from({ length: 7 }, (_, i) => Boolean(schedule.days[i]));
                  days[index] = !on;
                  onChange({ days, once_date: null });
                }}
              >
                {translate(key)}
              </button>
            );
          })}
        </div>
      </div>

      <div className="field-row">
        <label className="field">
          <span className="f-lbl">{translate("q_once")}</span>
          <DateField value={schedule.once_date} onChange={(once_date) => onChange({ once_date })} />
        </label>
        <label className="field">
          <span className="f-lbl">{translate("q_retries")}</span>
          <NumberField value={schedule.retries} min={0} max={RETRIES_MAX} onChange={(n) => onChange({ retries: n ?? 0 })} />
        </label>
      </div>

      <div className="field-row">
        <label className="field">
          <span className="f-lbl">{translate("q_done")}</span>
          <select value={schedule.on_complete} onChange={(e) => onChange({ on_complete: e.target.value as PostAction })}>
            {postActions.map((action) => (
              <option key={action.value} value={action.value}>
                {translate(action.key)}
              </option>
            ))}
          </select>
        </label>
        <label className="field">
          <span className="f-lbl">{translate("q_sync")}</span>
          <NumberField
            nullable
            value={schedule.sync_every_min}
            min={1}
            max={SYNC_MINUTES_MAX}
            onChange={(sync_every_min) => onChange({ sync_every_min })}
          />
        </label>
      </div>

      <p className="hint">{translate("q_hint")}</p>
    </div>
  );
}
