import { availableParallelism } from "node:os";
import { defineConfig } from "vitest/config";

// Page tests: the built pages in Debian's Chromium, served from the asset table on loopback, with
// the mock bridge in place of the desktop shell. Needs `npm run build` first.
export default defineConfig({
  test: {
    include: ["tests/pages/**/*.test.ts"],
    environment: "node",
    globalSetup: ["tests/support/globalSetup.ts"],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    // Each worker runs a browser of its own; leave a core for the rest.
    maxWorkers: Math.min(4, Math.max(1, availableParallelism() - 1)),
    expect: { poll: { timeout: 10_000, interval: 25 } },
  },
});
