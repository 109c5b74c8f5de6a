import { backend } from "../../backend";
import { Switch } from "../../components/Switch";
import { translate } from "../../i18n";
import { OptionGroup } from "./OptionGroup";
import { OptionRow } from "./OptionRow";
import type { SectionProps } from "./sectionProps";

export function GeneralSection({ settings, edit, onError }: SectionProps) {
  const browse = () => {
    backend.pickFolder(settings.download_dir).then((chosen) => {
      if (chosen !== undefined) edit({ download_dir: chosen });
    }, onError);
  };
  return (
    <>
      <OptionGroup title={translate("o_g_files")}>
        <OptionRow label={translate("o_default_folder")} stacked>
          <div className="opt-inline">
            <input
              type="text"
              dir="ltr"
              className="grow"
              aria-label={translate("o_default_folder")}
              value={settings.download_dir}
              onChange={(e) => edit({ download_dir: e.target.value })}
            />
            <button type="button" className="btn" onClick={browse}>
              {translate("browse")}
            </button>
          </div>
        </OptionRow>
        <OptionRow label={translate("o_organize")} hint={translate("o_organize_hint")}>
          <Switch
            on={settings.organize_by_category}
            onChange={(on) => edit({ organize_by_category: on })}
            label={translate("o_organize")}
          />
        </OptionRow>
      </OptionGroup>
      <OptionGroup title={translate("o_g_startup")}>
        <OptionRow label={translate("o_resume_start")} hint={translate("o_resume_hint")}>
          <Switch on={settings.resume_on_start} onChange={(on) => edit({ resume_on_start: on })} label={translate("o_resume_start")} />
        </OptionRow>
        <OptionRow label={translate("o_tray")}>
          <Switch on={settings.close_to_tray} onChange={(on) => edit({ close_to_tray: on })} label={translate("o_tray")} />
        </OptionRow>
      </OptionGroup>
    </>
  );
}
