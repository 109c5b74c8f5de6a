import { createContext, useContext } from "react";

// How a dialog view draws its frame: as an overlay inside the window that shows it, or filling a
// window of its own. DialogWindow provides "window"; everything else is an overlay.
export type FrameMode = "overlay" | "window";

export const FrameModeContext = createContext<FrameMode>("overlay");

export function useFrameMode(forced?: FrameMode): FrameMode {
  const inherited = useContext(FrameModeContext);
  return forced ?? inherited;
}
