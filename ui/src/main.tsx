import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { backend } from "./backend";
import { recordKinds, takeHandover, type DialogRequest } from "./backend/dialogRequest";
import { DialogWindow, startDialogReads, type DialogReads } from "./windows/DialogWindow";
import { installDragRegions } from "./components/frame/dragRegion";
import { installTooltips } from "./components/tooltips";
import { pageStorage } from "./backend/pageStorage";
import { suppressContextMenu, withoutUnhandledListeners } from "./windows/pageGuards";
import { PropertiesWindow, type PropertiesFirstReads } from "./windows/PropertiesWindow";
import { takeRecordHandover } from "./backend/recordHandover";
import { takeLookHandover } from "./backend/lookHandover";
import { pickRole, type Role } from "./windows/roles";
import { WidgetWindow } from "./windows/WidgetWindow";
import { loadFirstFonts } from "./windows/firstFonts";
import { MainWindow } from "./views/MainWindow";
import { askFirst } from "./views/firstReads";
import { applyFirstLook, prefetchThemeCss, seedThemeCss } from "./settings";
import { setLanguage } from "./i18n";
import "./styles/index.css";

// Page entry: every window loads this page, and its query string picks the role.
suppressContextMenu();
installDragRegions();
installTooltips();
document.documentElement.classList.toggle("software-render", backend.softwareRendering);

function labelOf(role: Role): string {
  return role.kind === "props" ? `props-${role.id}` : role.kind === "dialog" ? role.label : "";
}

function recordId(request: DialogRequest): number {
  return "id" in request && typeof request.id === "number" ? request.id : 0;
}

// A page loaded ahead of need (the shell's spare window) has everything loaded and waits until
// the shell hands it a window; its address then names its role.
async function start(): Promise<void> {
  if (pickRole(window.location.search).kind === "spare") {
    // Its fonts (the usual look's) load while it waits: the window it becomes lays its text out in
    // them at once (windows/firstFonts.ts).
    void loadFirstFonts();
    await backend.window.standby();
  }
  const role = pickRole(window.location.search);
  // A window opened by another starts in that window's look: its theme sheet is here at once.
  const look = role.kind === "dialog" || role.kind === "props" ? takeLookHandover(pageStorage(), labelOf(role)) : undefined;
  if (look?.theme) seedThemeCss(look.theme.id, look.theme.css);
  // A dialog window takes its request out of local storage at once, so reloading it closes it.
  const request = role.kind === "dialog" && role.label ? takeHandover(pageStorage(), role.label) : undefined;
  // The first reads are asked for now, so the answers come while the page renders.
  let dialogReads: DialogReads | undefined;
  if (role.kind === "dialog" && request) {
    const handed = recordKinds.has(request.kind) ? takeRecordHandover(pageStorage(), role.label, recordId(request)) : undefined;
    dialogReads = startDialogReads(request, handed);
  }
  let propertiesReads: PropertiesFirstReads | undefined;
  if (role.kind === "props") {
    propertiesReads = {
      settings: backend.settings(),
      handed: takeRecordHandover(pageStorage(), `props-${role.id}`, role.id),
      handedSettings: look?.settings,
    };
    propertiesReads.settings.catch(() => undefined);
  }
  // The main window's first reads go out before anything is drawn (views/firstReads.ts).
  const first = role.kind === "main" && backend.inShell ? askFirst(backend, prefetchThemeCss) : undefined;
  // Its fonts start loading meanwhile: those of the usual look, before any settings (the look the
  // settings choose loads its own below, and finds these loaded when it is the same).
  if (first) void loadFirstFonts();

  function Page() {
    switch (role.kind) {
      case "props":
        return <PropertiesWindow id={role.id} first={propertiesReads} />;
      case "widget":
        return <WidgetWindow id={role.id} />;
      case "dialog":
        return <DialogWindow label={role.label} initialRequest={request} firstReads={dialogReads} />;
      default:
        return <MainWindow first={first} />;
    }
  }

  // The main window renders once its first reads have come or failed (views/firstReads.ts); until
  // then, as before any settings, the page is in English. Its look is in place before it renders
  // (settings/page.ts), and so are its fonts (windows/firstFonts.ts).
  if (first) {
    setLanguage(undefined);
    await first.arrived;
    const settings = first.look();
    if (settings) applyFirstLook(settings);
    await loadFirstFonts();
  }

  const container = document.getElementById("root")!;
  const root = withoutUnhandledListeners(container, () => createRoot(container));
  // A further window renders its first look at once, before the next frame is drawn: the frame
  // that would otherwise come first, empty, costs as much as a full one in a window just shown.
  if (role.kind === "main") root.render(<Page />);
  else flushSync(() => root.render(<Page />));
}

void start();
