import { useState } from "react";
import { backend } from "../backend";
import type { Settings } from "../backend/types";
import { translate } from "../i18n";
import { appIconUrl, defaultThemeId } from "../settings";
import { Dialog } from "../components/frame/Dialog";
import { AppearanceSection } from "./options/AppearanceSection";
import { BrowserSection } from "./options/BrowserSection";
import { CategoriesSection } from "./options/CategoriesSection";
import { ConnectionSection } from "./options/ConnectionSection";
import { GeneralSection } from "./options/GeneralSection";
import { optionSections } from "./options/optionSections";
import { copySettings, settingsForSave } from "./options/settingsRules";
import type { OptionsDialogProps } from "./viewProps";

// The settings editor. Every control writes into a private working copy taken once when the
// dialog opens; Apply and Save send the whole object, nothing changes before that.
export function OptionsDialog({ settings, tab, onClose, onError, onSaved }: OptionsDialogProps) {
  const [working, setWorking] = useState(() => copySettings(settings));
  const [section, setSection] = useState(tab ?? "general");
  const [category, setCategory] = useState(0);
  const [galleryReload, setGalleryReload] = useState(0);

  const edit = (patch: Partial<Settings>) => setWorking((copy) => ({ ...copy, ...patch }));

  const commit = (close: boolean) => {
    const toSave = settingsForSave(working);
    backend.saveSettings(toSave).then(() => {
      onSaved(toSave);
      if (close) onClose();
    }, onError);
  };

  // A removed theme is gone from the themes folder whatever happens to the working copy. When it
  // was the theme in force, the stored settings fall back to the default theme at once: cancelling
  // the dialog must not leave every window on a theme that no longer exists. The stored object is
  // read afresh so that nothing else of it changes.
  const themeRemoved = (id: string) => {
    backend
      .settings()
      .then((stored) => {
        if ((stored.ui_theme || defaultThemeId) !== id) return undefined;
        const fallback = { ...stored, ui_theme: defaultThemeId };
        return backend.saveSettings(fallback).then(() => onSaved(fallback));
      })
      .catch(onError);
  };

  const shownSection = optionSections.find((s) => s.id === section);
  const sectionProps = { settings: working, edit, onError };

  return (
    <Dialog
      wide
      title={translate("options")}
      onClose={onClose}
      footer={
        <>
          <button type="button" className="btn opt-cancel" onClick={onClose}>
            {translate("cancel")}
          </button>
          <button type="button" className="btn opt-apply" onClick={() => commit(false)}>
            {translate("opt_apply")}
          </button>
          <button type="button" className="btn primary opt-save" onClick={() => commit(true)}>
            <span className="t-main">{translate("save")}</span>
            <span className="t-alt">{translate("save_changes")}</span>
          </button>
        </>
      }
    >
      <div className="content opt-layout">
        <nav className="opt-nav">
          <div className="opt-brand">
            <img src={appIconUrl(working.app_icon)} width={30} height={30} alt="" />
            <span>{translate("app_short")}</span>
          </div>
          {optionSections.map((s) => {
            const Icon = s.icon;
            const on = s.id === section;
            return (
              <button
                key={s.id}
                type="button"
                className={on ? "opt-nav-btn on" : "opt-nav-btn"}
                aria-current={on ? "page" : undefined}
                onClick={() => setSection(s.id)}
              >
                <span className="opt-nav-ico">
                  <Icon size={18} stroke={1.75} />
                </span>
                <span className="opt-nav-txt">
                  <span className="opt-nav-label">{translate(s.label)}</span>
                  <span className="opt-nav-desc">{translate(s.description)}</span>
                </span>
              </button>
            );
          })}
        </nav>
        <div className="opt-body">
          {shownSection && (
            <>
              <div className="opt-head">
                <h2>{translate(shownSection.label)}</h2>
                <p>{translate(shownSection.description)}</p>
              </div>
              {shownSection.id === "general" && <GeneralSection {...sectionProps} />}
              {shownSection.id === "connection" && <ConnectionSection {...sectionProps} />}
              {shownSection.id === "categories" && (
                <CategoriesSection {...sectionProps} selected={category} onSelect={setCategory} />
              )}
              {shownSection.id === "appearance" && (
                <AppearanceSection
                  {...sectionProps}
                  galleryReload={galleryReload}
                  onThemeInstalled={(theme) => {
                    setGalleryReload((n) => n + 1);
                    edit({ ui_theme: theme.id });
                  }}
                  onThemeRemoved={themeRemoved}
                />
              )}
              {shownSection.id === "browser" && <BrowserSection {...sectionProps} />}
            </>
          )}
        </div>
      </div>
    </Dialog>
  );
}
