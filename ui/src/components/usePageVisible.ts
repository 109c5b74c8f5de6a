import { useEffect, useState } from "react";

// Whether the page's window can be seen: false while it is minimized or hidden in the tray (WebKit
// holds the view hidden then, and the page reads document.hidden).
export function usePageVisible(): boolean {
  const [visible, setVisible] = useState(() => !document.hidden);
  useEffect(() => {
    const update = () => setVisible(!document.hidden);
    document.addEventListener("visibilitychange", update);
    update();
    return () => document.removeEventListener("visibilitychange", update);
  }, []);
  return visible;
}
