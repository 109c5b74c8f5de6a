import { createRoot } from "react-dom/client";
import { takeHandover } from "./dialogs/request";
import { DialogWindow } from "./shell/DialogWindow";
import { installDragRegions } from "./shell/dragRegion";
import { pageStorage, suppressContextMenu } from "./shell/pageGuards";
import { PropertiesWindow } from "./shell/PropertiesWindow";
import { pickRole } from "./shell/roles";
import { WidgetWindow } from "./shell/WidgetWindow";
import { MainWindow } from "./views/MainWindow";
import "./styles/index.css";

// Page entry: every window loads this page, and its query string picks the role.
suppressContextMenu();
installDragRegions();

const role = pickRole(window.location.search);
// A dialog window takes its request out of local storage at once, so reloading it closes it.
const request = role.kind === "dialog" && role.label ? takeHandover(pageStorage(), role.label) : undefined;

function Page() {
  switch (role.kind) {
    case "props":
      return <PropertiesWindow id={role.id} />;
    case "widget":
      return <WidgetWindow id={role.id} />;
    case "dialog":
      return <DialogWindow label={role.label} initialRequest={request} />;
    default:
      return <MainWindow />;
  }
}

createRoot(document.getElementById("root")!).render(<Page />);
