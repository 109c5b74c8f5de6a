import { describe, expect, it } from "vitest";
import { firstLink, uniqueLinks } from "../../src/i18n";
import { pastedLink } from "../../src/views/mainModel";

// Links pasted against each other are split where a new scheme begins after the end of a file name
// or path segment; a scheme that an address carries inside itself stays where it is.
describe("links pasted against each other", () => {
  it.each([
    [
      "a list pasted after a link that had no line break",
      "https://mirror.test/big-archive-2GB.isohttp://releases.test/ubuntu-24.04.iso",
      ["https://mirror.test/big-archive-2GB.iso", "http://releases.test/ubuntu-24.04.iso"],
    ],
    [
      "three in a row, the schemes in any case",
      "https://a.test/1.zipHTTPS://a.test/2.zipHttp://a.test/3.zip",
      ["https://a.test/1.zip", "HTTPS://a.test/2.zip", "Http://a.test/3.zip"],
    ],
    ["after a digit", "https://a.test/part2https://a.test/part3", ["https://a.test/part2", "https://a.test/part3"]],
    ["after a hyphen", "https://a.test/x-https://b.test/y", ["https://a.test/x-", "https://b.test/y"]],
    ["after an underscore", "https://a.test/x_http://b.test/y", ["https://a.test/x_", "http://b.test/y"]],
    ["after a tilde", "https://a.test/~http://b.test/y", ["https://a.test/~", "http://b.test/y"]],
    ["after a point, which stays with the first", "https://a.test/x.iso.https://b.test/y", ["https://a.test/x.iso.", "https://b.test/y"]],
    ["joined and separated links together", "https://a.test/1https://a.test/2 https://a.test/3", ["https://a.test/1", "https://a.test/2", "https://a.test/3"]],
    ["a link joined to its own repeat, counted once", "https://a.test/1.ziphttps://a.test/1.zip", ["https://a.test/1.zip"]],
  ])("splits %s", (_, text, links) => {
    expect(uniqueLinks(text)).toEqual(links);
    expect(firstLink(text)).toBe(links[0]);
  });

  it.each([
    ["a query value", "https://go.test/redirect?u=http://b.test/file.zip"],
    ["a later query value", "https://go.test/r?x=1&next=https://b.test/f"],
    ["a query without a name", "https://proxy.test/?http://b.test/f"],
    ["a fragment", "https://a.test/page#https://b.test/f"],
    ["an archived address after a slash", "https://web.archive.org/web/20200101000000/https://b.test/f.iso"],
    ["an archived address after a flag", "https://web.archive.org/web/2020id_/http://b.test/f"],
    ["a list inside one query", "https://cdn.test/combo?files=http://a.test/1.js,http://a.test/2.js"],
    ["a parameter after a semicolon", "https://a.test/x;http://b.test/y"],
    ["a path after a colon", "https://a.test/fetch:http://b.test/y"],
    ["an encoded address", "https://go.test/r?u=https%3A%2F%2Fb.test%2Ff"],
  ])("keeps %s in its link", (_, text) => {
    expect(uniqueLinks(text)).toEqual([text]);
    expect(firstLink(text)).toBe(text);
  });

  it.each([
    ["one link", " https://a.test/x.zip\n", "https://a.test/x.zip"],
    ["one link that carries another", "https://go.test/?u=http://b.test/f", "https://go.test/?u=http://b.test/f"],
    ["two links pasted against each other", "https://a.test/x.ziphttps://a.test/y.zip", undefined],
    ["two links with a blank between", "https://a.test/x.zip https://a.test/y.zip", undefined],
  ])("a paste into the main window of %s", (_, text, link) => {
    expect(pastedLink(text)).toBe(link);
  });
});
