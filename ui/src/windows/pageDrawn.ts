import { useEffect } from "react";
import { backend } from "../backend";
import { themeApplied } from "../settings";

function ignore(): void {}

export const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

// Settles once the next frame has been drawn: a task queued from the frame's animation callbacks
// runs only after the frame is done.
const frameDone = () => new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));

let told = false;
let drawn: () => void = ignore;
// Settles once the page has told the shell it drew itself: reads that can wait for the first look
// start then.
export const pageDrawn = new Promise<void>((resolve) => {
  drawn = resolve;
});

// Tells the shell, once per page, that the page has drawn itself in full; the window, which the
// shell keeps off the screen until then when it is shown, then appears with the page in it. In
// full means: what the page waited for has arrived and rendered, the look is in place (the
// theme's sheet applied, unless `look` is false: the settings never came), and a frame with all
// of it, in the fonts it uses, has been drawn and reached the shell. Drawn in software, a frame's
// picture is sent to the shell as the frame ends, ahead of anything the page says after it: so the
// page waits for one frame to end (and for fonts that frame set loading, and the frame after them).
// Composited, the picture is put together on another thread and reaches the shell later, which
// the start of the next frame tells.
export async function tellDrawn(look = true): Promise<void> {
  if (told) return;
  told = true;
  if (look) await themeApplied;
  await frameDone();
  if (document.fonts.status === "loading") {
    await document.fonts.ready;
    await frameDone();
  }
  if (!backend.softwareRendering) await nextFrame();
  await backend.window.ready().catch(ignore);
  drawn();
}

// For window roots: tells the shell once `drawn` holds (see tellDrawn).
export function usePageDrawn(drawn: boolean, look = true): void {
  useEffect(() => {
    if (drawn) void tellDrawn(look);
  }, [drawn, look]);
}
