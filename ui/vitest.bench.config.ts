import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

// The pages' benchmark (bench/pages/): the built pages in Debian's Chromium against the mock
// bridge, like the page tests, but measuring instead of asserting. Not part of any test run.
export default defineConfig({
  test: {
    dir: fileURLToPath(new URL("../bench/pages", import.meta.url)),
    include: ["**/*.bench.ts"],
    environment: "node",
    globalSetup: ["tests/support/globalSetup.ts"],
    testTimeout: 900_000,
    hookTimeout: 120_000,
    fileParallelism: false,
  },
});
