import type { CSSProperties } from "react";
import type { Category, DownloadSnapshot } from "../../backend/types";
import { CategoryIcon } from "../../components/CategoryIcon";
import { categoryLabel } from "../../i18n";
import { SegmentBars } from "./SegmentBars";
import { SizeText } from "./SizeText";
import { doneOfTotal, extensionBadge, hostOf, isSegmented, rowPercent, sizeText } from "./rowText";

// Icon with its extension badge, the name, the category and (for themes) the host, the sizes and a
// thin bar.
export function NameCell({ download: d, categories }: { download: DownloadSnapshot; categories: readonly Category[] }) {
  const percent = rowPercent(d);
  const category = categories.find((c) => c.name === d.category);
  const segmented = isSegmented(d);
  return (
    <div className="name-cell">
      <div className="ico">
        <CategoryIcon icon={category?.icon} size={20} />
        <span className="ext">{extensionBadge(d.file_name)}</span>
      </div>
      <div className="t">
        <span className="n" title={d.file_name} dir="auto">
          {d.file_name}
        </span>
        <span className="c">{categoryLabel(d.category)}</span>
        <span className="host" dir="ltr">
          {hostOf(d)}
        </span>
        <span className="sz">
          <SizeText parts={sizeText(d)} />
        </span>
        <span className="of">
          <SizeText parts={doneOfTotal(d)} />
        </span>
        <div className={segmented ? "n-bar segbar" : "n-bar"} dir="ltr" style={{ "--pct": percent } as CSSProperties}>
          {segmented ? (
            <SegmentBars download={d} percent={percent} />
          ) : (
            <i style={{ transform: `scaleX(${percent / 100})` }} />
          )}
        </div>
      </div>
    </div>
  );
}
