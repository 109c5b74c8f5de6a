import { NumberField } from "../../components/NumberField";
import { RangeSlider } from "../../components/RangeSlider";
import { Switch } from "../../components/Switch";
import { localizeDigits, translate } from "../../i18n";
import { OptionGroup } from "./OptionGroup";
import { OptionRow } from "./OptionRow";
import { userAgentPresets } from "./optionSections";
import type { SectionProps } from "./sectionProps";

const CUSTOM = "";

export function ConnectionSection({ settings, edit }: SectionProps) {
  // A stored 0 (no limit) shows as 1 and stays 0 until the slider is moved.
  const simultaneous = Math.max(1, settings.max_concurrent);
  const limiting = settings.speed_limit_kib > 0;
  const preset = userAgentPresets.find((p) => p.userAgent === settings.user_agent);
  return (
    <>
      <OptionGroup title={translate("o_g_speed")}>
        <OptionRow label={translate("o_simultaneous")} hint={translate("o_simultaneous_hint")} stacked>
          <div className="opt-inline">
            <RangeSlider
              value={simultaneous}
              min={1}
              max={10}
              label={translate("o_simultaneous")}
              onChange={(n) => edit({ max_concurrent: n })}
            />
            <b className="opt-figure">{localizeDigits(simultaneous)}</b>
          </div>
        </OptionRow>
        <OptionRow label={translate("o_max_conns")}>
          <NumberField
            className="opt-number"
            label={translate("o_max_conns")}
            value={settings.max_connections}
            min={1}
            max={64}
            onChange={(n) => edit({ max_connections: n ?? 1 })}
          />
        </OptionRow>
        <OptionRow label={translate("o_limit_on")}>
          <Switch
            on={limiting}
            label={translate("o_limit_on")}
            onChange={(on) => edit({ speed_limit_kib: on ? Math.max(1, settings.speed_limiter_kib) : 0 })}
          />
        </OptionRow>
        <OptionRow label={translate("o_limit_value")}>
          <NumberField
            className="opt-number"
            label={translate("o_limit_value")}
            value={settings.speed_limiter_kib}
            min={1}
            max={10_000_000}
            boundAttributes="min"
            disabled={!limiting}
            onChange={(n) => edit({ speed_limiter_kib: n ?? 1 })}
          />
        </OptionRow>
      </OptionGroup>
      <OptionGroup title={translate("o_g_advanced")}>
        <OptionRow label={translate("o_min_seg")}>
          <NumberField
            className="opt-number"
            label={translate("o_min_seg")}
            value={settings.min_segment_kib}
            min={64}
            max={65_536}
            boundAttributes="min"
            onChange={(n) => edit({ min_segment_kib: n ?? 64 })}
          />
        </OptionRow>
        <OptionRow label={translate("o_retries")}>
          <NumberField
            className="opt-number"
            label={translate("o_retries")}
            value={settings.max_retries}
            min={0}
            max={1000}
            onChange={(n) => edit({ max_retries: n ?? 0 })}
          />
        </OptionRow>
        <OptionRow label={translate("o_stall")}>
          <NumberField
            className="opt-number"
            label={translate("o_stall")}
            value={settings.read_timeout_secs}
            min={5}
            max={600}
            onChange={(n) => edit({ read_timeout_secs: n ?? 5 })}
          />
        </OptionRow>
        <OptionRow label={translate("o_ua_preset")}>
          <select
            aria-label={translate("o_ua_preset")}
            value={preset?.id ?? CUSTOM}
            onChange={(e) => {
              const chosen = userAgentPresets.find((p) => p.id === e.target.value);
              if (chosen) edit({ user_agent: chosen.userAgent });
            }}
          >
            {userAgentPresets.map((p) => (
              <option key={p.id} value={p.id}>
                {p.label}
              </option>
            ))}
            <option value={CUSTOM} disabled={preset !== undefined}>
              {translate("ua_custom")}
            </option>
          </select>
        </OptionRow>
        <OptionRow label={translate("o_ua")} stacked>
          <input
            type="text"
            dir="ltr"
            aria-label={translate("o_ua")}
            value={settings.user_agent}
            onChange={(e) => edit({ user_agent: e.target.value })}
          />
        </OptionRow>
      </OptionGroup>
      <p className="hint opt-para">{translate("o_conn_hint")}</p>
    </>
  );
}
