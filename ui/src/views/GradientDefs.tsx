import { memo } from "react";

// The gradient that tool and footer icons may be stroked with; fixed colours, not the accents.
export const GradientDefs = memo(function GradientDefs() {
  return (
    <svg width="0" height="0" style={{ position: "absolute" }} aria-hidden="true">
      <defs>
        <linearGradient id="vyk-grad" x1="0" y1="0" x2="1" y2="0">
          <stop offset="0" stopColor="#209996" />
          <stop offset="1" stopColor="#a556f7" />
        </linearGradient>
      </defs>
    </svg>
  );
});
