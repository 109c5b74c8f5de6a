import { memo, type CSSProperties } from "react";
import type { Category, DownloadSnapshot } from "../../backend/types";
import { CategoryIcon } from "../../components/CategoryIcon";
import { categoryLabel, currentLanguage } from "../../i18n";
import { SegmentBars } from "./SegmentBars";
import { LookPart } from "./LookPart";
import { SizeText } from "./SizeText";
import { doneOfTotal, extensionBadge, hostOf, isSegmented, rowPercent, sizeText } from "./rowText";

// Icon with its extension badge, the name, the category and (for themes) the host, the sizes and a
// thin bar. The icon and the texts that name the download are their own parts, drawn again only when
// what they show changes: a progress event changes the sizes and the bar, which most looks hide.
export function NameCell({ download: d, categories }: { download: DownloadSnapshot; categories: readonly Category[] }) {
  const percent = rowPercent(d);
  const segmented = isSegmented(d);
  return (
    <div className="name-cell">
      <NameIcon fileName={d.file_name} category={d.category} categories={categories} />
      <div className="t">
        <NameTexts
          fileName={d.file_name}
          category={d.category}
          url={d.url}
          finalUrl={d.final_url}
          language={currentLanguage()}
        />
        <LookPart className="sz">
          <SizeText parts={sizeText(d)} />
        </LookPart>
        <LookPart className="of">
          <SizeText parts={doneOfTotal(d)} />
        </LookPart>
        <LookPart
          as="div"
          className={segmented ? "n-bar segbar" : "n-bar"}
          dir="ltr"
          style={{ "--pct": percent } as CSSProperties}
        >
          {segmented ? (
            <SegmentBars download={d} percent={percent} />
          ) : (
            <i style={{ transform: `scaleX(${percent / 100})` }} />
          )}
        </LookPart>
      </div>
    </div>
  );
}

const NameIcon = memo(function NameIcon({
  fileName,
  category,
  categories,
}: {
  fileName: string;
  category: string;
  categories: readonly Category[];
}) {
  const icon = categories.find((c) => c.name === category)?.icon;
  return (
    <div className="ico">
      <CategoryIcon icon={icon} size={20} />
      <span className="ext">{extensionBadge(fileName)}</span>
    </div>
  );
});

// The category's label is in the page's language (`language`, so a new language draws it again).
const NameTexts = memo(function NameTexts({
  fileName,
  category,
  url,
  finalUrl,
}: {
  fileName: string;
  category: string;
  url: string;
  finalUrl: string | null;
  language: string;
}) {
  return (
    <>
      <span className="n" title={fileName} dir="auto">
        {fileName}
      </span>
      <span className="c">{categoryLabel(category)}</span>
      <span className="host" dir="ltr">
        {hostOf({ url, final_url: finalUrl })}
      </span>
    </>
  );
});
