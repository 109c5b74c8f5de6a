import { useMemo, useRef, useState, type ReactNode } from "react";
import { backend } from "../backend";
import type { Category, DownloadSnapshot } from "../backend/types";
import { ContextMenu } from "../components/ContextMenu";
import { separator, type MenuItem } from "../components/menuItem";
import { useNarrow } from "../components/useNarrow";
import { translate } from "../i18n";
import { appIconUrl } from "../settings";
import { DialogHost } from "../windows/DialogHost";
import { usePageDrawn } from "../windows/pageDrawn";
import { GradientDefs } from "./GradientDefs";
import { ToastStack } from "../components/frame/ToastStack";
import { createActions, derive } from "./mainActions";
import { allSelected } from "./mainModel";
import { BottomBar } from "./narrow/BottomBar";
import { MobilePanes } from "./narrow/MobilePanes";
import { MobileSpeed } from "./narrow/MobileSpeed";
import { moreMenu } from "./narrow/moreMenu";
import { QuickControls } from "./sidebar/QuickControls";
import { Sidebar } from "./sidebar/Sidebar";
import { InsightPanel } from "./stats/InsightPanel";
import { InsightStrip } from "./stats/InsightStrip";
import { SpeedGraph } from "./stats/SpeedGraph";
import { StatsBar } from "./stats/StatsBar";
import { DownloadTable } from "./table/DownloadTable";
import type { RowAction } from "./table/RowActions";
import { rowMenu } from "./table/rowMenu";
import { mainMenus } from "./title/mainMenus";
import { TitleBar } from "./title/TitleBar";
import { Footer } from "./toolbar/Footer";
import { IconRail } from "./toolbar/IconRail";
import { Toolbar } from "./toolbar/Toolbar";
import type { FirstReads } from "./firstReads";
import { useMainWindow } from "./useMainWindow";
import { SaveBanner } from "./SaveBanner";
import { useSaveProblem } from "./useSaveProblem";
import { speedFigures, useSpeedTest } from "./useSpeedTest";
import { useShortcuts } from "./useShortcuts";
import { useBodyHeight } from "./useBodyHeight";
import { useStable } from "./useStable";
import { useVisibleRows } from "./useVisibleRows";

const NO_CATEGORIES: Category[] = [];

// The window "main": the list of downloads with everything that drives it.
//
// A progress event (twice a second while anything runs) changes the list and its totals, and so
// draws this component again; what it hands to its parts is kept stable so that only the parts
// whose own figures changed are drawn again: the table's changed rows and its total speed, the
// footer, the speed graph and the statistics. The title bar, the toolbar, the sidebar and the rail
// get handlers that never change (`useStable`) and values that change only with what they show.
export function MainWindow({ first }: { first?: FirstReads }) {
  const model = useMainWindow(first);
  const narrow = useNarrow();
  const speedTest = useSpeedTest(model.pushToast, model.pushError);
  const saveProblem = useSaveProblem();
  const body = useRef<HTMLDivElement>(null);
  // Where context menus are drawn (see .menu-host in menus.css).
  const [menuHost, setMenuHost] = useState<HTMLDivElement | null>(null);
  useBodyHeight(body);
  const derived = derive(model);
  const actions = useStable(createActions(model, derived));
  const { settings, downloads, queues, selection, setSelection, openDialog, openAdd, menu, setMenu } = model;

  // Derived from the list only when their inputs change: a change of anything else (a menu, a
  // toast, the address box) leaves them, and the table rows built from them, as they are.
  const { filter, search, sort } = model;
  const rows = useVisibleRows(downloads, model.patch, queues, filter, search, sort);
  const { counts, stats } = model.totals;
  const categories = settings?.categories ?? NO_CATEGORIES;
  const figures = speedFigures(speedTest.state);
  // The window shows once it can show the list in the user's look.
  usePageDrawn(settings !== undefined && model.listed);

  model.tray.current = (what) => {
    if (what === "add") {
      if (!model.dialogRef.current) openAdd("");
    } else if (what === "start_all") {
      actions.startAllUnfinished();
    } else if (what === "settings") {
      model.loadSettings();
      model.loadDisk();
      model.loadList();
    }
  };

  useShortcuts({
    dialogShown: () => model.dialogRef.current !== undefined,
    addNew: () => openAdd(""),
    addBatch: () => openDialog({ kind: "batch" }),
    selectAllVisible: () => setSelection(new Set(rows.map((d) => d.id))),
    options: () => openDialog({ kind: "options" }),
    deleteSelection: actions.deleteSelection,
    openSingle: () => {
      if (!derived.single) return false;
      actions.openRow(derived.single);
      return true;
    },
    pasteLink: openAdd,
  });

  const rowAction = (d: DownloadSnapshot, action: RowAction) => {
    switch (action) {
      case "pause":
        backend.pause([d.id]).catch(model.pushError);
        break;
      case "resume":
        actions.resumeOne(d.id);
        break;
      case "remove":
        openDialog({ kind: "delete", ids: [d.id] });
        break;
      case "props":
        model.openProperties(d.id);
        break;
      case "folder":
        actions.openFolder(d.id);
        break;
      case "open":
        actions.openFile(d.id);
        break;
    }
  };

  const rowItems = (id: number): MenuItem[] | undefined => {
    const row = downloads.find((d) => d.id === id);
    return row ? rowMenu(row, model, derived, actions) : undefined;
  };

  let menuItems: MenuItem[] | undefined;
  if (menu?.kind === "row") {
    menuItems = rowItems(menu.id);
  } else if (menu?.kind === "disk") {
    menuItems = [
      { label: translate("change_folder"), action: () => openDialog({ kind: "options", tab: "general" }) },
      { label: translate("refresh"), action: model.loadDisk },
      separator,
      { label: translate("hide_widget"), action: () => model.saveSettingsPatch({ show_disk_widget: false }) },
    ];
  } else if (menu?.kind === "more") {
    const single = derived.single ? rowItems(derived.single.id) : undefined;
    menuItems = moreMenu(model, derived, actions, single, { busy: speedTest.state.busy, toggle: speedTest.toggle });
  }

  const on = useStable({
    add: () => openAdd(""),
    schedule: () => openDialog({ kind: "queues", tab: "schedule" }),
    queues: () => openDialog({ kind: "queues" }),
    changelog: () => openDialog({ kind: "changelog" }),
    options: () => openDialog({ kind: "options" }),
    about: () => openDialog({ kind: "about" }),
    cleaner: () => openDialog({ kind: "cleaner" }),
    diskMenu: (x: number, y: number) => setMenu({ kind: "disk", x, y }),
    moreMenu: (x: number, y: number) => setMenu({ kind: "more", x, y }),
    openDrawer: () => model.setDrawer(true),
    closeDrawer: () => model.setDrawer(false),
    selectAllVisible: (all: boolean) => setSelection(new Set(all ? rows.map((d) => d.id) : [])),
    rowClick: (d: DownloadSnapshot) => d.status !== "completed" && model.openProperties(d.id),
    rowContext: (d: DownloadSnapshot, x: number, y: number) => setMenu({ kind: "row", id: d.id, x, y }),
    rowAction,
  });

  const speedTestBusy = speedTest.state.busy;
  // The title bar's menus, built again only when what they show changes: the listed values are what
  // mainMenus reads to label, check and enable its items; its actions read the rest when they run.
  const menus = useMemo(
    () => mainMenus({ model, derived, actions, speedTestBusy, toggleSpeedTest: speedTest.toggle }),
    [
      settings,
      model.themes,
      selection,
      derived.single?.status,
      derived.canResume,
      derived.canStop,
      derived.anyActive,
      derived.limiterOn,
      counts,
      speedTestBusy,
    ],
  );
  const quick = useMemo(
    () => settings && <QuickControls settings={settings} save={model.saveSettingsPatch} />,
    [settings, model.saveSettingsPatch],
  );
  const footerSpeedTest = useMemo(
    () => ({ busy: speedTest.state.busy, phase: speedTest.state.phase, ...speedFigures(speedTest.state) }),
    [speedTest.state],
  );
  const iconUrl = appIconUrl(settings?.app_icon);

  const table = (shown: readonly DownloadSnapshot[], empty?: ReactNode) => (
    <DownloadTable
      rows={shown}
      categories={categories}
      selected={selection}
      setSelected={setSelection}
      sort={model.sort}
      setSort={model.setSort}
      onOpen={actions.openRow}
      onRowClick={narrow ? undefined : on.rowClick}
      onContext={on.rowContext}
      onAdd={on.add}
      onDragOut={backend.inShell ? actions.dragOut : undefined}
      onAction={narrow ? undefined : on.rowAction}
      totalSpeed={derived.totalSpeed}
      empty={empty}
    />
  );

  const closeDialog = () => {
    if (model.dialogRef.current?.kind === "delete") setSelection(new Set());
    model.setDialog(undefined);
  };

  const speedShown = speedTest.state.busy || figures.down !== undefined || figures.up !== undefined;
  const mainClasses = ["main-col", narrow ? "panes-on" : "", narrow && speedShown ? "has-speed" : ""]
    .filter(Boolean)
    .join(" ");

  return (
    <div className="app main-window">
      <GradientDefs />
      <TitleBar menus={menus} icon={iconUrl} onDrawer={on.openDrawer} />
      <SaveBanner error={saveProblem} />
      <div className="app-body" ref={body}>
        <IconRail
          filter={model.filter}
          setFilter={model.setFilter}
          onAdd={on.add}
          onSchedule={on.schedule}
          onQueues={on.queues}
          onChangelog={on.changelog}
          onOptions={on.options}
          onAbout={on.about}
        />
        <Sidebar
          open={model.drawer}
          onCloseDrawer={on.closeDrawer}
          filter={model.filter}
          setFilter={model.setFilter}
          categories={categories}
          queues={queues}
          counts={counts}
          disk={model.disk}
          showDisk={settings?.show_disk_widget === true}
          onCleaner={on.cleaner}
          onDiskMenu={on.diskMenu}
          quick={quick}
          iconUrl={iconUrl}
          onOptions={on.options}
          onAbout={on.about}
        />
        <main className={mainClasses}>
          <Toolbar
            menuHost={menuHost}
            address={model.address}
            setAddress={model.setAddress}
            search={model.search}
            setSearch={model.setSearch}
            onNew={on.add}
            onSubmitAddress={openAdd}
            canResume={derived.canResume}
            canStop={derived.canStop}
            anyActive={derived.anyActive}
            hasSelection={derived.selected.length > 0}
            onResume={actions.resumeSelection}
            onStop={actions.stopSelection}
            onStopAll={actions.stopAll}
            onDelete={actions.deleteSelection}
            onOptions={on.options}
            onQueues={on.queues}
            onSchedule={on.schedule}
            onShare={actions.copyLinks}
            onSpeedTest={speedTest.toggle}
          />
          {narrow ? (
            <>
              {speedShown && (
                <MobileSpeed
                  busy={speedTest.state.busy}
                  down={figures.down}
                  up={figures.up}
                  onToggle={speedTest.toggle}
                />
              )}
              <MobilePanes
                rows={rows}
                listEmpty={downloads.length === 0}
                filter={model.filter}
                animations={settings?.animations !== false}
                table={(shown, empty) => table(shown, empty)}
              />
              <BottomBar
                canResume={derived.canResume}
                canStop={derived.canStop}
                hasSelection={derived.selected.length > 0}
                onAdd={on.add}
                onResume={actions.resumeSelection}
                onStop={actions.stopSelection}
                onDelete={actions.deleteSelection}
                onMore={on.moreMenu}
              />
            </>
          ) : (
            <>
              <InsightStrip stats={stats} totalSpeed={derived.totalSpeed} disk={model.disk} />
              <div className="table-wrap">{table(rows)}</div>
              <SpeedGraph totalSpeed={derived.totalSpeed} active={derived.activeCount} />
              <StatsBar stats={stats} totalSpeed={derived.totalSpeed} settings={settings} disk={model.disk} />
            </>
          )}
          <Footer
            visibleCount={rows.length}
            allVisibleSelected={allSelected(rows, selection)}
            selectedCount={selection.size}
            onSelectAll={on.selectAllVisible}
            activeCount={derived.activeCount}
            totalSpeed={derived.totalSpeed}
            disk={model.disk}
            speedTest={footerSpeedTest}
            onSpeedTest={speedTest.toggle}
            compact={model.compact}
            setCompact={model.setCompact}
          />
        </main>
        {!narrow && <InsightPanel stats={stats} totalSpeed={derived.totalSpeed} settings={settings} />}
      </div>
      <div className="menu-host" ref={setMenuHost} />
      {menu && menuItems && (
        <ContextMenu x={menu.x} y={menu.y} items={menuItems} onClose={() => setMenu(undefined)} host={menuHost} />
      )}
      {model.dialog && (
        <DialogHost
          dialog={model.dialog}
          settings={settings}
          queues={queues}
          downloads={downloads}
          onClose={closeDialog}
          onError={model.pushError}
          onSettingsSaved={model.adoptSavedSettings}
        />
      )}
      <ToastStack toasts={model.toasts} />
    </div>
  );
}
