import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { join } from "node:path";
import { brotliDecompressSync } from "node:zlib";
import type { AssetTable } from "../../build/assetTable";

// Serves the built pages on loopback the way the desktop shell will: from the asset table alone
// (each entry's Brotli bytes, unpacked), with the same fallback order for unknown paths and the
// content security policy the shell applies, the module script's hash included. A page that works
// here works from the table the native build embeds.

export interface AssetServer {
  origin: string;
  table: AssetTable;
  close(): Promise<void>;
}

export function contentSecurityPolicy(scriptHashes: readonly string[]): string {
  return [
    "default-src 'self'",
    "img-src 'self' data:",
    "style-src 'self' 'unsafe-inline'",
    "font-src 'self' data:",
    // The shell's command channel is no network connection; the pages open none.
    "connect-src 'none'",
    `script-src ${scriptHashes.join(" ")}`,
  ].join("; ");
}

export async function startAssetServer(distDir: string): Promise<AssetServer> {
  const table = JSON.parse(readFileSync(join(distDir, "assets.json"), "utf8")) as AssetTable;
  const files = new Map(
    table.entries.map((entry) => {
      const bytes = brotliDecompressSync(Buffer.from(entry.data, "base64"));
      if (bytes.length !== entry.size || createHash("sha256").update(bytes).digest("hex") !== entry.sha256) {
        throw new Error(`asset table entry ${entry.path} does not unpack to its recorded bytes`);
      }
      return [entry.path, { mime: entry.mime, bytes }];
    }),
  );

  const server: Server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url ?? "/", "http://localhost").pathname);
    const candidates = [path, `${path}.html`, `${path.replace(/\/$/, "")}/index.html`, table.index];
    const found = candidates.find((candidate) => files.has(candidate))!;
    const file = files.get(found)!;
    const headers: Record<string, string> = { "Content-Type": file.mime, "Cache-Control": "no-store" };
    const hashes = table.script_hashes[found];
    if (hashes) headers["Content-Security-Policy"] = contentSecurityPolicy(hashes);
    response.writeHead(200, headers);
    response.end(file.bytes);
  });

  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    table,
    close: () => new Promise<void>((resolve, reject) => server.close((e) => (e ? reject(e) : resolve()))),
  };
}
