import { fileURLToPath } from "node:url";
import { join } from "node:path";

export const uiDir = fileURLToPath(new URL("../..", import.meta.url));
// VYK_PAGES_DIST names another build of the pages (the benchmark's figures of an earlier one).
export const distDir = process.env.VYK_PAGES_DIST ?? join(uiDir, "dist");
// The mock bridge as one classic script, built by the page tests' global setup.
export const mockBridgeScript = join(uiDir, "node_modules", ".vyk-test", "mock-bridge.js");
