import { backend } from "../backend";
import { isActive, type DownloadSnapshot } from "../backend/types";
import { errorText } from "../components/frame/toasts";
import { translate, uniqueLinks } from "../i18n";
import { forgetThemeCss } from "../settings";
import { markForOpen } from "./autoOpen";
import { limiterRate, selectedDownloads, themeLabel } from "./mainModel";
import type { MainWindowModel } from "./useMainWindow";

// The figures every command surface of the main window reads: from the selection and the list's
// totals, never from a pass over the whole list.
export function derive(model: MainWindowModel) {
  const { downloads, selection, settings, totals } = model;
  const selected = selectedDownloads(downloads, selection, model.positions.current);
  return {
    selected,
    single: selected.length === 1 ? selected[0] : undefined,
    canResume: selected.some((d) => !isActive(d.status) && d.status !== "completed"),
    canStop: selected.some((d) => isActive(d.status) || d.status === "queued"),
    anyActive: totals.stats.active > 0,
    activeCount: totals.stats.active,
    totalSpeed: totals.totalSpeed,
    limiterOn: (settings?.speed_limit_kib ?? 0) !== 0,
  };
}

export type Derived = ReturnType<typeof derive>;

// The actions shared by the menus, the toolbar, the rail, the footer, the keyboard, the table and
// the tray. Every failing command becomes an error notice with the native side's text.
export function createActions(model: MainWindowModel, derived: Derived) {
  const { pushError, pushToast, openDialog, openProperties, saveSettingsPatch } = model;
  const { selected } = derived;

  const resume = (ids: number[]) => {
    markForOpen(model.autoOpen.current, ids, Date.now());
    backend.start(ids).catch(pushError);
  };

  return {
    resumeSelection() {
      resume(selected.filter((d) => d.status !== "completed").map((d) => d.id));
    },
    resumeOne(id: number) {
      resume([id]);
    },
    stopSelection() {
      backend.pause(selected.map((d) => d.id)).catch(pushError);
    },
    stopAll() {
      backend.pauseAll().catch(pushError);
    },
    deleteSelection() {
      if (selected.length) openDialog({ kind: "delete", ids: selected.map((d) => d.id) });
    },
    // Paused and failed ones; queued downloads keep waiting, and nothing opens by itself.
    startAllUnfinished() {
      const ids = model.downloadsRef.current
        .filter((d) => d.status === "paused" || d.status === "failed")
        .map((d) => d.id);
      backend.start(ids).catch(pushError);
    },
    setLimiter(on: boolean) {
      saveSettingsPatch({ speed_limit_kib: on ? limiterRate(model.settingsRef.current) : 0 });
    },
    copyLinks() {
      const text = selected.map((d) => d.url).join("\n");
      if (!text) return;
      navigator.clipboard.writeText(text).then(
        () => pushToast(translate("copied_links", { n: selected.length })),
        () => {},
      );
    },
    importLinks() {
      backend.importTextFile().then((text) => {
        if (text === undefined) return;
        if (!uniqueLinks(text).length) pushToast(translate("no_links_found"), true);
        else openDialog({ kind: "batch", text });
      }, pushError);
    },
    exportLinks(ids: number[]) {
      backend.exportTextFile(ids).then((n) => {
        if (n !== undefined) pushToast(translate("exported", { n }));
      }, pushError);
    },
    checkForUpdates() {
      backend.checkUpdate().then(
        (info) => openDialog({ kind: "update", info }),
        (error: unknown) => pushToast(translate("update_failed", { e: errorText(error) }), true),
      );
    },
    installTheme() {
      backend.installTheme().then((theme) => {
        if (!theme) return;
        forgetThemeCss(theme.id);
        model.loadThemes();
        saveSettingsPatch({ ui_theme: theme.id });
        pushToast(translate("theme_installed", { name: themeLabel(theme) }));
      }, pushError);
    },
    // A completed download opens its file; any other shows its Properties window.
    openRow(d: DownloadSnapshot) {
      if (d.status === "completed") backend.openFile(d.id).catch(pushError);
      else openProperties(d.id);
    },
    openFile(id: number) {
      backend.openFile(id).catch(pushError);
    },
    openFolder(id: number) {
      backend.openFolder(id).catch(pushError);
    },
    redownload(id: number) {
      backend.redownload(id).catch(pushError);
    },
    setQueue(queueId: number | null) {
      backend
        .setQueue(
          selected.map((d) => d.id),
          queueId,
        )
        .catch(pushError);
    },
    dragOut(ids: number[]) {
      backend.dragOut(ids).catch(pushError);
    },
  };
}

export type Actions = ReturnType<typeof createActions>;
