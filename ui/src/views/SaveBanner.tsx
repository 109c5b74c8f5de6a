import { translate } from "../i18n";

// The one notice of saves that fail: it stays under the title bar while they do, since what was
// added or changed meanwhile is lost if the program ends before a save goes through.
export function SaveBanner({ error }: { error: string | undefined }) {
  if (error === undefined) return null;
  return (
    <div className="save-banner" role="alert" dir="auto">
      {translate("save_failed", { error })}
    </div>
  );
}
