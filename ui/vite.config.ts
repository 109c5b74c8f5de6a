import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";
import { assetTable } from "./build/assetTable";

// One page, one module script, one style sheet, fonts and icons, under content-hashed names that
// stay the same while their content does; nothing inlined, so every file has an asset-table entry.
export default defineConfig({
  plugins: [react(), assetTable()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
    reportCompressedSize: false,
    chunkSizeWarningLimit: 1024,
  },
});
