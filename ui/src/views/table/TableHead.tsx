import { memo, type ReactNode } from "react";
import { CheckButton } from "../../components/CheckButton";
import { translate } from "../../i18n";
import { SortHeader } from "./SortHeader";
import type { SortOrder } from "./sortDownloads";

// The labels of the headers whose columns fit their texts (columnFit.ts), which measures them too.
export const headLabels = {
  size: () => translate("col_size"),
  status: () => (
    <>
      <span className="h-main">{translate("col_status")}</span>
      <span className="h-alt">{translate("col_progress")}</span>
    </>
  ),
  time: () => translate("col_time"),
  date: () => translate("col_date"),
} satisfies Record<string, () => ReactNode>;

// The table's header cells around the total speed's, which is the one a progress event changes:
// these are drawn again only when the sort, the check box or the page's language changes.

export const HeadStart = memo(function HeadStart({
  everySelected,
  onSelectAll,
  sort,
  setSort,
}: {
  everySelected: boolean;
  onSelectAll: (on: boolean) => void;
  sort: SortOrder;
  setSort: (sort: SortOrder) => void;
  language: string;
}) {
  return (
    <>
      <th className="col-check">
        <CheckButton on={everySelected} label={translate("select_all")} onChange={onSelectAll} />
      </th>
      <th className="col-num">#</th>
      <SortHeader className="col-name" sortKey="name" sort={sort} setSort={setSort}>
        {translate("col_name")}
      </SortHeader>
      <SortHeader className="col-size" sortKey="size" sort={sort} setSort={setSort}>
        {headLabels.size()}
      </SortHeader>
      <SortHeader className="col-status" sortKey="status" sort={sort} setSort={setSort}>
        {headLabels.status()}
      </SortHeader>
      <th className="col-state">
        <span className="h-main">{translate("col_status")}</span>
        <span className="h-alt">{translate("col_state")}</span>
      </th>
      <SortHeader className="col-time" sortKey="eta" sort={sort} setSort={setSort}>
        {headLabels.time()}
      </SortHeader>
      <SortHeader className="col-date" sortKey="date" sort={sort} setSort={setSort}>
        {headLabels.date()}
      </SortHeader>
    </>
  );
});

export const HeadEnd = memo(function HeadEnd(_: { language: string }) {
  return (
    <>
      <th className="col-speed">{translate("col_speed")}</th>
      <th className="col-more" aria-label={translate("more")} />
    </>
  );
});
