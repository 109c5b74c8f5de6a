import { separator, type MenuItem } from "../../components/menuItem";
import { languages, translate } from "../../i18n";
import type { Actions, Derived } from "../mainActions";
import type { MainWindowModel } from "../useMainWindow";

// The narrow layout's "More" menu: the single selected download's row menu first, then the
// commands that have no room in the bottom bar.
export function moreMenu(
  model: MainWindowModel,
  derived: Derived,
  actions: Actions,
  rowItems: MenuItem[] | undefined,
  speedTest: { busy: boolean; toggle: () => void },
): MenuItem[] {
  const { openDialog, saveSettingsPatch, settings } = model;
  const language = settings?.language || "en";
  return [
    ...(rowItems ? [...rowItems, separator] : []),
    { label: translate("stop_all"), disabled: !derived.anyActive, action: actions.stopAll },
    { label: translate("add_batch_short"), action: () => openDialog({ kind: "batch" }) },
    { label: translate("import_txt"), action: actions.importLinks },
    { label: translate("queues_sched"), action: () => openDialog({ kind: "queues" }) },
    { label: translate("share_links"), disabled: derived.selected.length === 0, action: actions.copyLinks },
    { label: translate(speedTest.busy ? "stop_speed_test" : "speed_test"), action: speedTest.toggle },
    {
      label: translate("speed_limiter"),
      checked: derived.limiterOn,
      action: () => actions.setLimiter(!derived.limiterOn),
    },
    { label: translate("options"), action: () => openDialog({ kind: "options" }) },
    {
      label: translate("language"),
      children: languages.map(({ id, label }) => ({
        label,
        checked: language === id,
        action: () => saveSettingsPatch({ language: id }),
      })),
    },
    { label: translate("changelog"), action: () => openDialog({ kind: "changelog" }) },
    { label: translate("about"), action: () => openDialog({ kind: "about" }) },
  ];
}
