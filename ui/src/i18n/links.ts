// A link is http:// or https:// (any letter case) followed by everything up to the first white
// space, quote, "<" or ">". Trailing punctuation stays part of it on purpose: the engine, not the
// page, decides what an address means.
//
// Links pasted against each other ("…/a.isohttp://b.test/c.iso") are two links: a scheme that
// follows a letter, a digit or one of "-", ".", "_", "~" starts a new one. Those are the characters
// that end a file name or a path segment, and none of them introduces an address carried inside
// another. Every other character before a scheme keeps it in the link it stands in: "=", "?", "&",
// "#" and "/" are how an address carries another (`?u=http://…`, `/web/2020/https://…`), and a
// comma or a semicolon may join addresses inside one query.
const LINK = /https?:\/\/[^\s"'<>]+/gi;
const JOINED = /(?<=[A-Za-z0-9._~-])(?=https?:\/\/)/i;

// The links of one run of characters that starts with a scheme, split where another one begins.
export function splitJoined(run: string): string[] {
  return run.split(new RegExp(JOINED.source, "gi"));
}

function* links(text: string): Generator<string> {
  for (const [run] of text.matchAll(LINK)) yield* splitJoined(run);
}

export function firstLink(text?: string | null): string | undefined {
  if (!text) return undefined;
  for (const link of links(text)) return link;
  return undefined;
}

// Every link once, in order of first appearance; comparison is exact.
export function uniqueLinks(text: string): string[] {
  return [...new Set(links(text))];
}

// Joins with the separator the folder already uses: "\" when it holds one, else "/". An empty
// folder gives the name alone, as the engine joins paths; a separator in front would turn a
// relative folder into one at the root.
export function joinPath(folder: string, name: string): string {
  if (!folder) return name;
  const separator = folder.includes("\\") ? "\\" : "/";
  return folder.endsWith(separator) ? folder + name : folder + separator + name;
}
