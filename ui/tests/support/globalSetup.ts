import { existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { build } from "vite";
import { distDir, mockBridgeScript, uiDir } from "./paths";

// Before the page tests: the built pages must exist, and the mock bridge is bundled into one
// classic script that the harness injects at document start.
export default async function setup(): Promise<void> {
  if (!existsSync(join(distDir, "assets.json"))) {
    throw new Error("ui/dist/assets.json is missing: build the pages first (npm run build)");
  }
  await build({
    configFile: false,
    root: uiDir,
    logLevel: "warn",
    build: {
      outDir: dirname(mockBridgeScript),
      emptyOutDir: true,
      minify: false,
      lib: {
        entry: join(uiDir, "tests", "support", "mockBridge.ts"),
        formats: ["iife"],
        name: "VykMock",
        fileName: () => "mock-bridge.js",
      },
    },
  });
}
