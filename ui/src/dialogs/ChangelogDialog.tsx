import { currentLanguage, translate, type TextKey } from "../i18n";
import { Dialog } from "../components/frame/Dialog";
import { APP_VERSION } from "../version";
import { releaseDay, releaseNotes, type ChangeKind } from "./releaseNotes";
import type { ChangelogDialogProps } from "./viewProps";

const kindLabels: Readonly<Record<ChangeKind, TextKey>> = {
  new: "cl_new",
  improved: "cl_improved",
  fixed: "cl_fixed",
  security: "cl_security",
};

// What's new: every release, newest first, the running one marked.
export function ChangelogDialog({ onClose }: ChangelogDialogProps) {
  const language = currentLanguage();
  return (
    <Dialog
      wide
      title={translate("changelog_title")}
      onClose={onClose}
      footer={
        <button type="button" className="btn primary" onClick={onClose}>
          {translate("close")}
        </button>
      }
    >
      <div className="content changelog">
        {releaseNotes.map((release) => (
          <section key={release.version} className={release.version === APP_VERSION ? "cl-release current" : "cl-release"}>
            <div className="cl-head">
              {/* A version keeps its Latin digits in Persian too (see versionText). */}
              <span className="ver" dir="ltr">
                v{release.version}
              </span>
              <b>{release.title[language]}</b>
              <small>{releaseDay(release.date)}</small>
              {release.version === APP_VERSION && <span className="cur">● {translate("cl_current")}</span>}
            </div>
            <ul className="cl-list">
              {release.changes.map((change, index) => (
                <li key={index}>
                  <span className={`cl-tag ${change.kind}`}>{translate(kindLabels[change.kind])}</span>
                  <span>{change[language]}</span>
                </li>
              ))}
            </ul>
          </section>
        ))}
      </div>
    </Dialog>
  );
}
