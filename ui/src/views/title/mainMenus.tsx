import {
  IconFileExport,
  IconFileImport,
  IconGauge,
  IconLinkPlus,
  IconNews,
  IconPlayerPlay,
  IconPlus,
  IconRefresh,
  IconWorld,
} from "@tabler/icons-react";
import { backend } from "../../backend";
import { separator, type MenuItem } from "../../components/menuItem";
import { languages, translate } from "../../i18n";
import { defaultThemeId } from "../../settings";
import type { Actions, Derived } from "../mainActions";
import { themeLabel } from "../mainModel";
import type { MainWindowModel } from "../useMainWindow";

const icon = (Drawn: typeof IconPlus) => <Drawn size={16} stroke={1.75} aria-hidden="true" />;

export interface MenuContext {
  model: MainWindowModel;
  derived: Derived;
  actions: Actions;
  speedTestBusy: boolean;
  toggleSpeedTest: () => void;
}

const skins = [
  ["skin_default", "default"],
  ["skin_compact", "compact"],
  ["skin_pill", "pill"],
  ["skin_gradient", "gradient"],
] as const;

// The five menus of the title bar. Built anew whenever what they show changes (the settings, the
// themes, the selection and what it allows, the list's counts, the speed test); their actions read
// the window's state when they run.
export function mainMenus({
  model,
  derived,
  actions,
  toggleSpeedTest,
}: MenuContext): { label: string; items: MenuItem[] }[] {
  const { settings, totals, themes, openDialog, openAdd, saveSettingsPatch } = model;
  const { single, selected, canResume, canStop, anyActive, limiterOn } = derived;
  const options = (tab?: string) => () => openDialog(tab ? { kind: "options", tab } : { kind: "options" });
  const patch = (p: Parameters<typeof saveSettingsPatch>[0]) => () => saveSettingsPatch(p);
  const uiTheme = settings?.ui_theme || defaultThemeId;
  const language = settings?.language || "en";

  const tasks: MenuItem[] = [
    { label: translate("add_new"), icon: icon(IconPlus), kbd: "Ctrl+N", action: () => openAdd("") },
    {
      label: translate("add_batch"),
      icon: icon(IconLinkPlus),
      kbd: "Ctrl+B",
      action: () => openDialog({ kind: "batch" }),
    },
    separator,
    {
      label: translate("import"),
      icon: icon(IconFileImport),
      children: [{ label: translate("import_txt"), action: actions.importLinks }],
    },
    {
      label: translate("export"),
      icon: icon(IconFileExport),
      children: [
        { label: translate("export_all_txt"), disabled: totals.counts.all === 0, action: () => actions.exportLinks([]) },
        {
          label: translate("export_sel_txt"),
          disabled: selected.length === 0,
          action: () => actions.exportLinks(selected.map((d) => d.id)),
        },
      ],
    },
    separator,
    { label: translate("start_all_unfinished"), icon: icon(IconPlayerPlay), action: actions.startAllUnfinished },
    { label: translate("speed_test"), icon: icon(IconGauge), action: toggleSpeedTest },
  ];

  const file: MenuItem[] = [
    {
      label: translate("open"),
      disabled: single?.status !== "completed",
      action: () => single && actions.openFile(single.id),
    },
    { label: translate("open_folder"), disabled: !single, action: () => single && actions.openFolder(single.id) },
    {
      label: translate("move_rename"),
      disabled: !single,
      action: () => single && openDialog({ kind: "move", id: single.id }),
    },
    separator,
    { label: translate("delete"), kbd: "Del", disabled: selected.length === 0, action: actions.deleteSelection },
    {
      label: translate("delete_completed"),
      disabled: totals.counts.finished === 0,
      action: () => {
        const finished = model.downloadsRef.current.filter((d) => d.status === "completed");
        openDialog({ kind: "delete", ids: finished.map((d) => d.id) });
      },
    },
    separator,
    { label: translate("properties"), disabled: !single, action: () => single && model.openProperties(single.id) },
  ];

  const downloadsMenu: MenuItem[] = [
    { label: translate("resume"), disabled: !canResume, action: actions.resumeSelection },
    { label: translate("stop"), disabled: !canStop, action: actions.stopSelection },
    { label: translate("stop_all"), disabled: !anyActive, action: actions.stopAll },
    separator,
    { label: translate("queues"), action: () => openDialog({ kind: "queues" }) },
    { label: translate("scheduler"), action: () => openDialog({ kind: "queues", tab: "schedule" }) },
    {
      label: translate("speed_limiter"),
      children: [
        { label: translate("on"), checked: limiterOn, action: () => actions.setLimiter(true) },
        { label: translate("off"), checked: !limiterOn, action: () => actions.setLimiter(false) },
        separator,
        { label: translate("settings_ellipsis"), action: options("connection") },
      ],
    },
    separator,
    { label: translate("options"), kbd: "Ctrl+,", action: options() },
  ];

  const view: MenuItem[] = [
    {
      label: translate("ui_theme"),
      children: [
        ...themes.map((theme) => ({
          label: themeLabel(theme),
          checked: theme.id === uiTheme,
          action: patch({ ui_theme: theme.id }),
        })),
        separator,
        { label: translate("theme_install"), action: actions.installTheme },
        { label: translate("appearance_ellipsis"), action: options("appearance") },
      ],
    },
    {
      label: translate("toolbar_skin"),
      children: skins.map(([key, id]) => ({
        label: translate(key),
        checked: settings?.skin === id,
        action: patch({ skin: id }),
      })),
    },
    {
      label: translate("font"),
      children: [
        { label: translate("font_auto"), id: "auto" },
        { label: "Montserrat", id: "montserrat" },
        { label: "Vazirmatn (وزیرمتن)", id: "vazirmatn" },
        { label: translate("font_system"), id: "system" },
      ].map(({ label, id }) => ({ label, checked: settings?.font === id, action: patch({ font: id }) })),
    },
    {
      label: translate("language"),
      children: languages.map(({ id, label }) => ({
        label,
        checked: language === id,
        action: patch({ language: id }),
      })),
    },
    separator,
    {
      label: translate("disk_widget"),
      checked: settings?.show_disk_widget === true,
      action: patch({ show_disk_widget: !settings?.show_disk_widget }),
    },
    { label: translate("categories_ellipsis"), action: options("categories") },
  ];

  const help: MenuItem[] = [
    { label: translate("check_updates"), icon: icon(IconRefresh), action: actions.checkForUpdates },
    { label: translate("website"), icon: icon(IconWorld), action: () => backend.openWebsite().catch(model.pushError) },
    { label: translate("changelog"), icon: icon(IconNews), action: () => openDialog({ kind: "changelog" }) },
    separator,
    { label: translate("browser_integration"), action: options("browser") },
    { label: translate("about"), action: () => openDialog({ kind: "about" }) },
  ];

  return [
    { label: translate("m_tasks"), items: tasks },
    { label: translate("m_file"), items: file },
    { label: translate("m_downloads"), items: downloadsMenu },
    { label: translate("m_view"), items: view },
    { label: translate("m_help"), items: help },
  ];
}
