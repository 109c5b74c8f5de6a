import { IconSelector } from "@tabler/icons-react";
import type { ReactNode } from "react";
import type { SortKey, SortOrder } from "./sortDownloads";

export interface SortHeaderProps {
  className: string;
  sortKey: SortKey;
  sort: SortOrder;
  setSort: (sort: SortOrder) => void;
  children: ReactNode;
}

// A header that sorts by its key; a second click on the current key flips the direction.
export function SortHeader({ className, sortKey, sort, setSort, children }: SortHeaderProps) {
  const current = sort.key === sortKey;
  return (
    <th className={className} aria-sort={current ? (sort.dir === 1 ? "ascending" : "descending") : "none"}>
      <button type="button" onClick={() => setSort({ key: sortKey, dir: current ? (-sort.dir as 1 | -1) : 1 })}>
        {children}
        <IconSelector size={12} aria-hidden="true" />
      </button>
    </th>
  );
}
