import type { ReactNode } from "react";

// One entry of any menu of the main window. Menus are plain lists of these, built anew on every
// change, so their enabled and checked states follow the current selection and settings.
export type MenuItem =
  | { sep: true }
  | {
      sep?: false;
      label: string;
      icon?: ReactNode;
      // A shortcut hint, only shown; the keys are handled elsewhere.
      kbd?: string;
      disabled?: boolean;
      // Present makes the item checkable.
      checked?: boolean;
      // A sub-menu.
      children?: MenuItem[];
      action?: () => void;
    };

export const separator: MenuItem = { sep: true };
