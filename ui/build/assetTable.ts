import { createHash } from "node:crypto";
import { readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { extname, join, relative, resolve, sep } from "node:path";
import { brotliCompressSync, constants as zlib } from "node:zlib";
import type { Plugin } from "vite";

// After the pages are written, this step (1) pins the module script: it adds the script's SHA-256
// as an `integrity` attribute, which is also the source expression the shell puts into the
// content security policy, and (2) writes dist/assets.json, the table of every file of dist/ with
// its MIME type and its Brotli-compressed bytes, which the native build embeds. The format is
// described in ui/README.md.

export const ASSET_TABLE = "assets.json";

const mimeTypes: Readonly<Record<string, string>> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".ico": "image/x-icon",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
  ".json": "application/json",
};

const textTypes = new Set([".html", ".js", ".css", ".svg", ".json"]);

export interface AssetEntry {
  path: string;
  mime: string;
  size: number;
  compressed_size: number;
  sha256: string;
  data: string;
}

export interface AssetTable {
  format: 1;
  encoding: "br";
  index: "/index.html";
  script_hashes: Record<string, string[]>;
  total_compressed: number;
  entries: AssetEntry[];
}

function listFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? listFiles(path) : [path];
  });
}

function compress(bytes: Buffer, extension: string): Buffer {
  return brotliCompressSync(bytes, {
    params: {
      [zlib.BROTLI_PARAM_QUALITY]: zlib.BROTLI_MAX_QUALITY,
      [zlib.BROTLI_PARAM_MODE]: textTypes.has(extension) ? zlib.BROTLI_MODE_TEXT : zlib.BROTLI_MODE_GENERIC,
      [zlib.BROTLI_PARAM_SIZE_HINT]: bytes.length,
    },
  });
}

const MODULE_SCRIPT = /<script type="module" crossorigin src="(\/assets\/[^"]+\.js)"><\/script>/;

// Adds the integrity attribute to the page's one module script and returns its CSP source
// expression.
export function pinModuleScript(outDir: string): string {
  const pagePath = join(outDir, "index.html");
  const page = readFileSync(pagePath, "utf8");
  const scripts = page.match(new RegExp(MODULE_SCRIPT.source, "g")) ?? [];
  if (scripts.length !== 1) throw new Error(`index.html must hold exactly one module script, found ${scripts.length}`);
  const src = MODULE_SCRIPT.exec(page)![1];
  const digest = createHash("sha256").update(readFileSync(join(outDir, src))).digest("base64");
  const pinned = page.replace(
    MODULE_SCRIPT,
    `<script type="module" crossorigin integrity="sha256-${digest}" src="${src}"></script>`,
  );
  writeFileSync(pagePath, pinned);
  return `'sha256-${digest}'`;
}

export function buildAssetTable(outDir: string, scriptHash: string): AssetTable {
  const entries = listFiles(outDir)
    .filter((file) => relative(outDir, file) !== ASSET_TABLE)
    .map((file): AssetEntry => {
      const extension = extname(file).toLowerCase();
      const mime = mimeTypes[extension];
      if (!mime) throw new Error(`no MIME type known for ${file}`);
      const bytes = readFileSync(file);
      const packed = compress(bytes, extension);
      return {
        path: "/" + relative(outDir, file).split(sep).join("/"),
        mime,
        size: bytes.length,
        compressed_size: packed.length,
        sha256: createHash("sha256").update(bytes).digest("hex"),
        data: packed.toString("base64"),
      };
    })
    .sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
  return {
    format: 1,
    encoding: "br",
    index: "/index.html",
    script_hashes: { "/index.html": [scriptHash] },
    total_compressed: entries.reduce((sum, e) => sum + e.compressed_size, 0),
    entries,
  };
}

export function assetTable(): Plugin {
  let outDir = "";
  return {
    name: "vyk-asset-table",
    apply: "build",
    enforce: "post",
    configResolved(config) {
      outDir = resolve(config.root, config.build.outDir);
    },
    closeBundle() {
      const scriptHash = pinModuleScript(outDir);
      const table = buildAssetTable(outDir, scriptHash);
      writeFileSync(join(outDir, ASSET_TABLE), JSON.stringify(table, null, 1) + "\n");
      this.info?.(`${table.entries.length} assets, ${table.total_compressed} bytes compressed, script ${scriptHash}`);
    },
  };
}
