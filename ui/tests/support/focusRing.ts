import type { Locator } from "playwright-core";

// How a control draws the keyboard focus: whether it counts as focused by the keyboard, and its
// outline, whose colour is compared with what `--accent-2` gives on the page.
export interface FocusLook {
  keyboard: boolean;
  style: string;
  width: string;
  offset: string;
  accent2: boolean;
}

// The page's focus ring: 2 px solid `--accent-2`, 2 px away from the control.
export const focusRingShown: FocusLook = { keyboard: true, style: "solid", width: "2px", offset: "2px", accent2: true };

// Brings the keyboard focus onto the control as a user does, by Tab from the control before it.
export async function tabOnto(control: Locator): Promise<void> {
  await control.focus();
  const page = control.page();
  await page.keyboard.press("Shift+Tab");
  await page.keyboard.press("Tab");
}

export function focusLook(control: Locator): Promise<FocusLook> {
  return control.evaluate((element) => {
    const style = getComputedStyle(element);
    const probe = document.createElement("i");
    probe.style.outlineColor = "var(--accent-2)";
    document.body.append(probe);
    const accent2 = getComputedStyle(probe).outlineColor;
    probe.remove();
    return {
      keyboard: element === document.activeElement && element.matches(":focus-visible"),
      style: style.outlineStyle,
      width: style.outlineWidth,
      offset: style.outlineOffset,
      accent2: style.outlineColor === accent2,
    };
  });
}
