import { IconAdjustments, IconChevronDown, IconFolders, IconGauge } from "@tabler/icons-react";
import { useEffect, useRef, useState } from "react";
import type { Settings } from "../../backend/types";
import { RangeSlider } from "../../components/RangeSlider";
import { localizeDigits, translate } from "../../i18n";
import { pageStorage } from "../../backend/pageStorage";
import { limiterRate } from "../mainModel";
import { useLatest } from "../useLatest";

const OPEN_KEY = "vyk.quick.open";
const SLIDER_SAVE_MS = 350;

type SliderKey = "max_concurrent" | "max_connections";

function readOpen(): boolean {
  try {
    return pageStorage()?.getItem(OPEN_KEY) !== "0";
  } catch {
    return true;
  }
}

function fromSettings(settings: Settings): Record<SliderKey, number> {
  return { max_concurrent: settings.max_concurrent || 4, max_connections: settings.max_connections };
}

export interface QuickControlsProps {
  settings: Settings;
  save: (patch: Partial<Settings>) => void;
}

// Four settings at hand. The sliders show a move at once and save once the hand rests: every slider
// moved within 350 ms of the last move goes into one save.
export function QuickControls({ settings, save }: QuickControlsProps) {
  const [open, setOpen] = useState(readOpen);
  const [values, setValues] = useState(() => fromSettings(settings));
  const pending = useRef<Partial<Record<SliderKey, number>>>({});
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const latestSave = useLatest(save);

  // While no slider save waits, the sliders follow the settings (after the Options dialog saved).
  const { max_concurrent, max_connections } = settings;
  useEffect(() => {
    if (timer.current === undefined) setValues({ max_concurrent: max_concurrent || 4, max_connections });
  }, [max_concurrent, max_connections]);

  useEffect(() => () => clearTimeout(timer.current), []);

  const slide = (key: SliderKey, value: number) => {
    setValues((v) => ({ ...v, [key]: value }));
    pending.current[key] = value;
    clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      const patch = pending.current;
      pending.current = {};
      timer.current = undefined;
      latestSave.current(patch);
    }, SLIDER_SAVE_MS);
  };

  const toggleOpen = () => {
    const next = !open;
    setOpen(next);
    try {
      pageStorage()?.setItem(OPEN_KEY, next ? "1" : "0");
    } catch {
      // Unsaved: the panel opens again next time.
    }
  };

  const limiterOn = settings.speed_limit_kib > 0;
  const rows: [SliderKey, "qc_simultaneous" | "qc_connections", number, number][] = [
    ["max_concurrent", "qc_simultaneous", 1, 10],
    ["max_connections", "qc_connections", 1, 32],
  ];

  return (
    <section className="quick" aria-label={translate("quick_controls")}>
      <div className="quick-head">
        <IconAdjustments size={18} aria-hidden="true" />
        <span className="grow">{translate("quick_controls")}</span>
        <button
          type="button"
          className="icon-btn"
          aria-expanded={open}
          aria-label={translate("quick_controls")}
          onClick={toggleOpen}
        >
          <IconChevronDown size={18} className={open ? "turned" : undefined} aria-hidden="true" />
        </button>
      </div>
      {open && (
        <>
          {rows.map(([key, label, min, max]) => (
            <div className="quick-row" key={key}>
              <div className="quick-label">
                <span className="grow">{translate(label)}</span>
                <b>{localizeDigits(values[key])}</b>
              </div>
              <RangeSlider
                value={values[key]}
                min={min}
                max={max}
                label={translate(label)}
                onChange={(v) => slide(key, v)}
              />
            </div>
          ))}
          <div className="quick-toggles">
            <button
              type="button"
              className={limiterOn ? "quick-toggle on" : "quick-toggle"}
              aria-pressed={limiterOn}
              onClick={() => save({ speed_limit_kib: limiterOn ? 0 : limiterRate(settings) })}
            >
              <IconGauge size={16} aria-hidden="true" />
              <span>{translate("qc_limiter")}</span>
            </button>
            <button
              type="button"
              className={settings.organize_by_category ? "quick-toggle on" : "quick-toggle"}
              aria-pressed={settings.organize_by_category}
              title={translate("o_organize")}
              onClick={() => save({ organize_by_category: !settings.organize_by_category })}
            >
              <IconFolders size={16} aria-hidden="true" />
              <span>{translate("o_categories")}</span>
            </button>
          </div>
        </>
      )}
    </section>
  );
}
