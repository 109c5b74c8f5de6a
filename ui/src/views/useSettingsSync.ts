import { useCallback, useRef, useState } from "react";
import { backend } from "../backend";
import type { DiskSpace, Settings, ThemeInfo } from "../backend/types";
import { useAppliedSettings, useThemeWindowFit } from "../settings";
import type { FirstReads } from "./firstReads";

function ignore(): void {}

// The main window's copy of the settings, with what follows them: the free disk space of the
// download folder and the theme list. Saves made here are in force at once and announced to the
// other windows; reloads that a later save of ours made stale are dropped. The first reads are
// taken from the page's early reads when there are any.
export function useSettingsSync(pushError: (error: unknown) => void, first?: FirstReads) {
  // The settings the page's first reads brought, when they had come before the first render.
  const [given] = useState(() => first?.answered.settings());
  const [settings, setSettingsState] = useState<Settings | undefined>(given);
  const [disk, setDisk] = useState<DiskSpace>();
  const [themes, setThemes] = useState<ThemeInfo[]>([]);
  const settingsRef = useRef(settings);
  // Counts the settings this window saved itself. A reload of the settings that was asked for
  // before a later save of ours would bring back the values that save replaced, so its reply is
  // dropped; that save announces the change in turn, and the reload it causes is current.
  const ownSaves = useRef(0);

  useAppliedSettings(settings);
  useThemeWindowFit(settings?.ui_theme, themes);

  const setSettings = useCallback((next: Settings) => {
    settingsRef.current = next;
    setSettingsState(next);
  }, []);

  const loadThemes = useCallback(() => (first?.themes() ?? backend.themes()).then(setThemes, ignore), [first]);
  // The periodic refresh fails silently; a null reply means the space is unknown. The same figures
  // again leave the window as it is.
  const loadDisk = useCallback(
    () =>
      (first?.disk() ?? backend.disk()).then(
        (d) =>
          setDisk((was) =>
            d && was && d.free === was.free && d.total === was.total && d.path === was.path ? was : (d ?? undefined),
          ),
        ignore,
      ),
    [first],
  );

  const loadSettings = useCallback(() => {
    const saves = ownSaves.current;
    (first?.settings() ?? backend.settings()).then((loaded) => {
      if (saves === ownSaves.current) setSettings(loaded);
    }, pushError);
  }, [pushError, setSettings, first]);

  // The main window's own changes (View menu, quick controls, the disk widget): in force here at
  // once, saved whole, and announced once saved so that other windows (an open Options window
  // above all) do not keep, and later write back, the values this replaced.
  const saveSettingsPatch = useCallback(
    (patch: Partial<Settings>) => {
      const current = settingsRef.current;
      if (!current) return;
      const next = { ...current, ...patch };
      ownSaves.current += 1;
      setSettings(next);
      backend
        .saveSettings(next)
        .then(() => backend.announceSettings(), pushError)
        .finally(loadDisk);
    },
    [pushError, setSettings, loadDisk],
  );

  // Settings saved by the Options dialog shown inside this window: in force here, and announced
  // like the window's own changes.
  const adoptSettings = useCallback(
    (saved: Settings) => {
      ownSaves.current += 1;
      setSettings(saved);
      backend.announceSettings();
      loadDisk();
    },
    [setSettings, loadDisk],
  );

  return { settings, settingsGiven: given !== undefined, settingsRef, disk, themes, loadSettings, loadDisk, loadThemes, saveSettingsPatch, adoptSettings };
}
