import { useState } from "react";
import { translate } from "../../i18n";
import { animSpeedFactors } from "../../settings";

// How a dialog opens with these values (not the applied ones): the card is made anew, and so plays
// its opening once, when shown, when speed or style change and when Preview is pressed.
export function previewAnimation(speed: string, style: string): string {
  const factor = Object.hasOwn(animSpeedFactors, speed) ? animSpeedFactors[speed] : 1;
  const duration = `${(0.28 * factor).toFixed(3)}s`;
  if (style === "slide") return `dlg-slide ${duration} var(--ease-out)`;
  if (style === "fade") return `fade ${duration} var(--ease-out)`;
  return `dlg-scale ${duration} var(--ease-spring)`;
}

export function AnimationPreview({ speed, style }: { speed: string; style: string }) {
  const [presses, setPresses] = useState(0);
  return (
    <div className="anim-preview">
      <div className="anim-stage">
        <div key={`${speed} ${style} ${presses}`} className="anim-card" style={{ animation: previewAnimation(speed, style) }} />
      </div>
      <button type="button" className="btn small" onClick={() => setPresses((n) => n + 1)}>
        {translate("anim_preview")}
      </button>
    </div>
  );
}
