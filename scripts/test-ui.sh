#!/usr/bin/env bash
# Builds the pages and runs their tests: the unit tests in Node, then the page tests, which drive
# the built pages in Debian's Chromium (headless, from scripts/install-deps.sh) against a mock of
# the native bridge. Playwright never downloads a browser of its own.
set -euo pipefail
cd "$(dirname "$0")/../ui"

export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
chromium=${VYK_CHROMIUM:-/usr/bin/chromium}
if [ ! -x "$chromium" ]; then
  echo "no Chromium at $chromium: run scripts/install-deps.sh" >&2
  exit 1
fi

# Vite needs Node 20.19 or later (Debian 12's own nodejs package is older).
if ! node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 20 || (a === 20 && b >= 19) ? 0 : 1)'; then
  echo "Node $(node --version) is too old for the pages' build: Node 20.19 or later is needed" >&2
  exit 1
fi

# scripts/test.sh has just built the pages with the native build (which embeds them) and says so
# with VYK_PAGES_BUILT=1: building them again would rewrite ui/dist under the native tests that
# read it.
if [ "${VYK_PAGES_BUILT:-}" != 1 ]; then
  npm ci --no-audit --no-fund --loglevel=error
  npm run build
fi

results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
status=0
npx vitest run --config vitest.config.ts --reporter=default --reporter=json \
  --outputFile.json="$results/unit.json" || status=1
npx vitest run --config vitest.pages.config.ts --reporter=default --reporter=json \
  --outputFile.json="$results/pages.json" || status=1

node -e '
  let passed = 0, failed = 0;
  for (const file of process.argv.slice(1)) {
    try {
      const r = require(file);
      passed += r.numPassedTests;
      failed += r.numFailedTests;
    } catch {
      failed += 1;
    }
  }
  console.log(`ui: ${passed} passed, ${failed} failed`);
' "$results/unit.json" "$results/pages.json"
exit $status
