import { backend } from "../backend";

// A folder chosen in the shell's folder dialog, starting at `start` (the system's default place
// when empty); nothing when the user cancels.
export function pickFolder(start: string): Promise<string | undefined> {
  return backend.pickFolder(start);
}
