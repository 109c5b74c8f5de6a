import { memo, type ReactNode } from "react";

// Draws its children again only while `shown`. A progress event changes the figures of every block
// beside the table, twice a second; a block the look hides keeps what it drew last instead, and is
// drawn with the latest figures as soon as it shows.
export const Held = memo(
  function Held({ children }: { shown: boolean; children: ReactNode }) {
    return children;
  },
  (_, next) => !next.shown,
);
