import { localizeDigits, translate, type TextKey } from "../i18n";
import { Dialog } from "../shell/Dialog";

// Stands in for a dialog view that is not built yet: its frame, its title and what it was asked.
export function PlaceholderDialog({
  titleKey,
  details,
  wide,
  onClose,
}: {
  titleKey: TextKey;
  details: Record<string, unknown>;
  wide?: boolean;
  onClose: () => void;
}) {
  const rows = Object.entries(details).filter(([, value]) => value !== undefined);
  return (
    <Dialog
      title={translate(titleKey)}
      onClose={onClose}
      wide={wide}
      footer={
        <button type="button" className="btn primary" onClick={onClose}>
          {translate("close")}
        </button>
      }
    >
      <div className="content placeholder-body">
        <dl className="kv compact">
          {rows.map(([key, value]) => (
            <div className="kv-row" key={key}>
              <dt>{key}</dt>
              <dd dir="ltr">{localizeDigits(typeof value === "string" ? value : JSON.stringify(value))}</dd>
            </div>
          ))}
        </dl>
      </div>
    </Dialog>
  );
}
