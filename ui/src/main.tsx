import { createRoot } from "react-dom/client";
import { backend } from "./backend";
import { takeHandover } from "./backend/dialogRequest";
import { DialogWindow } from "./windows/DialogWindow";
import { installDragRegions } from "./components/frame/dragRegion";
import { pageStorage } from "./backend/pageStorage";
import { suppressContextMenu, withoutUnhandledListeners } from "./windows/pageGuards";
import { PropertiesWindow } from "./windows/PropertiesWindow";
import { pickRole } from "./windows/roles";
import { WidgetWindow } from "./windows/WidgetWindow";
import { MainWindow } from "./views/MainWindow";
import { askFirst } from "./views/firstReads";
import { prefetchThemeCss } from "./settings";
import "./styles/index.css";

// Page entry: every window loads this page, and its query string picks the role.
suppressContextMenu();
installDragRegions();
document.documentElement.classList.toggle("software-render", backend.softwareRendering);

// A page loaded ahead of need (the shell's spare window) has everything loaded and waits until
// the shell hands it a window; its address then names its role.
async function start(): Promise<void> {
  if (pickRole(window.location.search).kind === "spare") await backend.window.standby();
  const role = pickRole(window.location.search);
  // A dialog window takes its request out of local storage at once, so reloading it closes it.
  const request = role.kind === "dialog" && role.label ? takeHandover(pageStorage(), role.label) : undefined;
  // The main window's first reads go out before anything is drawn (views/firstReads.ts).
  const first = role.kind === "main" && backend.inShell ? askFirst(backend, prefetchThemeCss) : undefined;

  function Page() {
    switch (role.kind) {
      case "props":
        return <PropertiesWindow id={role.id} />;
      case "widget":
        return <WidgetWindow id={role.id} />;
      case "dialog":
        return <DialogWindow label={role.label} initialRequest={request} />;
      default:
        return <MainWindow first={first} />;
    }
  }

  const container = document.getElementById("root")!;
  withoutUnhandledListeners(container, () => createRoot(container)).render(<Page />);
}

void start();
