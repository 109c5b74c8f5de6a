import { translate } from "../../i18n";
import { mbpsText } from "../toolbar/Footer";

export interface MobileSpeedProps {
  busy: boolean;
  down?: number;
  up?: number;
  onToggle: () => void;
}

// The narrow layout's speed-test strip, while a test runs or has results.
export function MobileSpeed({ busy, down, up, onToggle }: MobileSpeedProps) {
  return (
    <div className="m-speed mobile-only">
      <span className="grow">{translate(busy ? "testing" : "speed_test")}</span>
      <span>
        ↓ {mbpsText(down)} {translate("mbps")}
      </span>
      <span>
        ↑ {mbpsText(up)} {translate("mbps")}
      </span>
      <button type="button" className="btn small" onClick={onToggle}>
        {translate(busy ? "stop" : "run_again")}
      </button>
    </div>
  );
}
