// A link is http:// or https:// (any letter case) followed by everything up to the first white
// space, quote, "<" or ">". Trailing punctuation stays part of it on purpose: the engine, not the
// page, decides what an address means.
const LINK = /https?:\/\/[^\s"'<>]+/gi;

export function firstLink(text?: string | null): string | undefined {
  if (!text) return undefined;
  const match = text.match(new RegExp(LINK.source, "i"));
  return match ? match[0] : undefined;
}

// Every link once, in order of first appearance; comparison is exact.
export function uniqueLinks(text: string): string[] {
  return [...new Set(text.match(LINK) ?? [])];
}

// Joins with the separator the folder already uses: "\" when it holds one, else "/". An empty
// folder gives the name alone, as the engine joins paths; a separator in front would turn a
// relative folder into one at the root.
export function joinPath(folder: string, name: string): string {
  if (!folder) return name;
  const separator = folder.includes("\\") ? "\\" : "/";
  return folder.endsWith(separator) ? folder + name : folder + separator + name;
}
