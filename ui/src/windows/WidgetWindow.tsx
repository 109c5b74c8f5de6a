import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { backend } from "../backend";
import type { DownloadSnapshot, Settings } from "../backend/types";
import { localizeDigits, percentDone, translate } from "../i18n";
import { useAppliedSettings } from "../settings";
import { tellDrawn } from "./pageDrawn";

function ignore(): void {}

// Placeholder for the small progress window "widget-<id>". No part of the desktop program opens
// it; the page keeps the role so that the label the shell admits always finds a page.
export function WidgetWindow({ id }: { id: number }) {
  const [settings, setSettings] = useState<Settings>();
  const [download, setDownload] = useState<DownloadSnapshot>();
  const shown = useRef(false);
  const box = useRef<HTMLDivElement>(null);

  useAppliedSettings(settings);

  useEffect(() => {
    backend.settings().then(setSettings, ignore);
    backend.list().then((list) => setDownload(list.find((d) => d.id === id)), ignore);
    const subscription = backend.onEvent((event) => {
      if (event.type === "progress") {
        const fresh = event.data.find((d) => d.id === id);
        if (fresh) setDownload(fresh);
      }
    });
    return () => {
      subscription.then((unlisten) => unlisten(), ignore);
    };
  }, [id]);

  // The window is created hidden and shows itself once its content has a size.
  useLayoutEffect(() => {
    const rect = box.current?.getBoundingClientRect();
    if (shown.current || !rect || rect.width < 50 || rect.height < 50) return;
    shown.current = true;
    backend.window.show().catch(ignore);
    void tellDrawn(settings !== undefined);
  });

  return (
    <div className="widget-window" ref={box}>
      <div className="props-window-empty" dir="auto">
        {download ? `${localizeDigits(percentDone(download))}% ${download.file_name}` : translate("contacting")}
      </div>
    </div>
  );
}
