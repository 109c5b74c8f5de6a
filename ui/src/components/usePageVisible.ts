import { useEffect, useState } from "react";
import { backend } from "../backend";

function ignore(): void {}

// Whether anyone can see the page's window: not while it is minimized or hidden in the tray (WebKit
// holds the view hidden then, and the page reads document.hidden), nor while other windows cover
// it whole (the shell says so). What a page draws while nobody sees it is painted for nobody: such a
// page keeps what events bring and draws the latest once it is seen again.
export function pageSeen(): boolean {
  return !document.hidden && !backend.window.covered;
}

// Calls `changed` whenever pageSeen() may have changed; returns what ends that.
export function onPageSeenChange(changed: () => void): () => void {
  document.addEventListener("visibilitychange", changed);
  const covered = backend.onCovered(changed);
  return () => {
    document.removeEventListener("visibilitychange", changed);
    covered.then((unlisten) => unlisten(), ignore);
  };
}

export function usePageVisible(): boolean {
  const [visible, setVisible] = useState(pageSeen);
  useEffect(() => {
    const update = () => setVisible(pageSeen());
    const end = onPageSeenChange(update);
    update();
    return end;
  }, []);
  return visible;
}
