import { defineConfig } from "vitest/config";

// Unit tests: plain functions and the backend binding over the mock bridge, in Node.
export default defineConfig({
  test: {
    include: ["tests/unit/**/*.test.ts"],
    environment: "node",
  },
});
