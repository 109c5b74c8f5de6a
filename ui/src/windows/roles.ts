// Every window loads the same page; its query string picks the role the page plays.
export type Role =
  | { kind: "spare" }
  | { kind: "props"; id: number }
  | { kind: "widget"; id: number }
  | { kind: "dialog"; label: string }
  | { kind: "main" };

// A value that is not a positive number counts as absent.
function positiveNumber(value: string | null): number | undefined {
  if (value === null) return undefined;
  const n = Number(value);
  return Number.isFinite(n) && n > 0 ? n : undefined;
}

export function pickRole(search: string): Role {
  const query = new URLSearchParams(search);
  // Loaded ahead of need: the role comes with the window the shell hands this page later.
  if (query.has("spare")) return { kind: "spare" };
  const props = positiveNumber(query.get("props"));
  if (props !== undefined) return { kind: "props", id: props };
  const widget = positiveNumber(query.get("widget"));
  if (widget !== undefined) return { kind: "widget", id: widget };
  // Present at all, even empty: a dialog window (which closes itself when it has no request).
  if (query.has("dialog")) return { kind: "dialog", label: query.get("dialog") ?? "" };
  return { kind: "main" };
}
