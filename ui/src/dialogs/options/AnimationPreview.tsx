import { useState } from "react";
import { translate } from "../../i18n";
import { previewAnimation } from "./themeLook";

// The card is made anew, and so plays its opening once, when shown, when speed or style change and
// when Preview is pressed.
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
