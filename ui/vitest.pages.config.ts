import { defineConfig } from "vitest/config";

// Page tests: the built pages in Debian's Chromium, served from the asset table on loopback, with
// the mock bridge in place of the desktop shell. Needs `npm run build` first.
export default defineConfig({
  test: {
    include: ["tests/pages/**/*.test.ts"],
    environment: "node",
    globalSetup: ["tests/support/globalSetup.ts"],
    testTimeout: 30_000,
    hookTimeout: 60_000,
    maxWorkers: 4,
    expect: { poll: { timeout: 10_000, interval: 25 } },
  },
});
