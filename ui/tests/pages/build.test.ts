import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { brotliDecompressSync } from "node:zlib";
import { describe, expect, it } from "vitest";
import type { AssetTable } from "../../build/assetTable";
import { distDir } from "../support/paths";

const table = JSON.parse(readFileSync(join(distDir, "assets.json"), "utf8")) as AssetTable;
const paths = table.entries.map((e) => e.path);
const bytesOf = (path: string) => brotliDecompressSync(Buffer.from(table.entries.find((e) => e.path === path)!.data, "base64"));

describe("the built pages", () => {
  it("are the page, one script, one style sheet, the logo, eight icons and 64 font files", () => {
    const fonts = paths.filter((p) => /\.woff2?$/.test(p));
    expect(fonts).toHaveLength(64);
    for (const family of ["montserrat", "vazirmatn"]) {
      const subsets = family === "montserrat" ? ["cyrillic-ext", "cyrillic", "vietnamese", "latin-ext", "latin"] : ["arabic", "latin-ext", "latin"];
      for (const subset of subsets) {
        for (const weight of [300, 400, 500, 600]) {
          for (const format of ["woff2", "woff"]) {
            expect(fonts.filter((p) => new RegExp(`^/assets/${family}-${subset}-${weight}-normal-[\\w-]{8}\\.${format}$`).test(p))).toHaveLength(1);
          }
        }
      }
    }
    const others = paths.filter((p) => !/\.woff2?$/.test(p));
    expect(others).toHaveLength(13);
    expect(others).toEqual(
      expect.arrayContaining([
        expect.stringMatching(/^\/assets\/index-[\w-]{8}\.css$/),
        expect.stringMatching(/^\/assets\/index-[\w-]{8}\.js$/),
        ...[1, 2, 3, 4, 5, 6, 7, 8].map((n) => `/brand/${n}.png`),
        "/index.html",
        "/logo.png",
        "/logo.svg",
      ]),
    );
  });

  it("pin the module script by the hash the content security policy carries", () => {
    const script = paths.find((p) => p.endsWith(".js"))!;
    const hash = `'sha256-${createHash("sha256").update(bytesOf(script)).digest("base64")}'`;
    expect(table.script_hashes).toEqual({ "/index.html": [hash] });
    const page = bytesOf("/index.html").toString("utf8");
    expect(page).toContain(`integrity="${hash.slice(1, -1)}" src="${script}"`);
    expect(page).toContain(`href="${paths.find((p) => p.endsWith(".css"))}"`);
  });

  it("refer to every font file from the style sheet", () => {
    const sheet = bytesOf(paths.find((p) => p.endsWith(".css"))!).toString("utf8");
    const referenced = new Set([...sheet.matchAll(/url\((\/assets\/[^)]+)\)/g)].map((m) => m[1]));
    expect(paths.filter((p) => /\.woff2?$/.test(p) && !referenced.has(p))).toEqual([]);
  });

  it("ship the eight application icons as 256 by 256 RGBA images", () => {
    for (const n of [1, 2, 3, 4, 5, 6, 7, 8]) {
      const png = bytesOf(`/brand/${n}.png`);
      expect(png.subarray(12, 16).toString("ascii")).toBe("IHDR");
      expect([png.readUInt32BE(16), png.readUInt32BE(20), png[24], png[25]]).toEqual([256, 256, 8, 6]);
    }
  });
});
