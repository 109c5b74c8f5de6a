import { Switch } from "../../components/Switch";
import { translate } from "../../i18n";
import { OptionGroup } from "./OptionGroup";
import { OptionRow } from "./OptionRow";
import type { SectionProps } from "./sectionProps";

export function BrowserSection({ settings, edit }: SectionProps) {
  return (
    <OptionGroup>
      <OptionRow label={translate("o_panel")} hint={translate("o_panel_hint")}>
        <Switch on={settings.browser_panel} onChange={(on) => edit({ browser_panel: on })} label={translate("o_panel")} />
      </OptionRow>
      <OptionRow label={translate("o_shell_menu")} hint={translate("o_shell_menu_hint")}>
        <Switch on={settings.shell_menu} onChange={(on) => edit({ shell_menu: on })} label={translate("o_shell_menu")} />
      </OptionRow>
    </OptionGroup>
  );
}
