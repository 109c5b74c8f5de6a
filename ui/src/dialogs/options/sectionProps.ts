import type { Settings } from "../../backend/types";

// What every section of the Options dialog gets: the working copy and the way to change it.
export interface SectionProps {
  settings: Settings;
  edit: (patch: Partial<Settings>) => void;
  onError: (error: unknown) => void;
}
