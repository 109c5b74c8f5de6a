import { translate } from "../../i18n";
import { appIconUrl } from "../../settings";

const ICONS = [1, 2, 3, 4, 5, 6, 7, 8];

// The eight application icons as tiles; the chosen one is marked.
export function IconPicker({ value, onChange }: { value: number; onChange: (n: number) => void }) {
  return (
    <div className="icon-picker" role="radiogroup" aria-label={translate("o_app_icon")}>
      {ICONS.map((n) => (
        <button
          key={n}
          type="button"
          role="radio"
          aria-checked={n === value}
          aria-label={translate("o_app_icon_n", { n })}
          className={n === value ? "icon-tile on" : "icon-tile"}
          onClick={() => onChange(n)}
        >
          <img src={appIconUrl(n)} alt="" />
        </button>
      ))}
    </div>
  );
}
