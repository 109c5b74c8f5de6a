import { describe, expect, it, vi } from "vitest";
import type { UpdateInfo } from "../../../src/backend/types";
import { harnessForFile, held, ok } from "../../support/pageHarness";
import { expectClosed, nthInvocation, openDialog } from "./dialogPage";

// Each case takes many steps through a real browser; on a busy machine they add up.
vi.setConfig({ testTimeout: 90_000 });

const harness = harnessForFile();

describe("About", () => {
  it.each([
    ["en", 3, "Veltrix Download Manager 0.8.1", "/brand/3.png"],
    ["fa", 0, "مدیر دانلود Veltrix 0.8.1", "/brand/1.png"],
  ])("in %s shows the chosen icon, name and version, and opens the web site", async (language, icon, name, src) => {
    const p = await openDialog(harness, { kind: "about" }, { settings: { language, app_icon: icon }, answers: { open_website: ok(null) } });
    expect(await p.page.locator(".about-name").textContent()).toBe(name);
    expect(await p.page.locator(".about-icon").getAttribute("src")).toBe(src);
    await p.page.getByRole("button", { name: "vyk.veltrix.app" }).click();
    expect(await nthInvocation(p, "open_website", 1)).toEqual({ url: null });
    expect(await p.windowCalls("close")).toEqual([]);
  });
});

describe("Update", () => {
  const info = (patch: Partial<UpdateInfo>): UpdateInfo => ({ current: "0.8.1", latest: "0.9.0", available: true, url: "https://vyk.veltrix.app/get", notes: null, ...patch });

  it.each([
    ["nothing newer: no notes, no button", info({ available: false, latest: "0.8.1", notes: "ignored notes" }), "Vyk 0.8.1 is the latest version", null],
    ["newer without notes", info({ notes: "" }), "Vyk 0.9.0 is available. You have 0.8.1.", null],
    ["newer with notes", info({ notes: "Faster.\n  Safer." }), "Vyk 0.9.0 is available. You have 0.8.1.", "Faster.\n  Safer."],
  ])("%s", async (_, update, line, notes) => {
    const p = await openDialog(harness, { kind: "update", info: update });
    expect(await p.page.locator(".update-line").textContent()).toBe(line);
    expect(await p.page.locator(".update-notes").count()).toBe(notes === null ? 0 : 1);
    if (notes !== null) {
      expect(await p.page.locator(".update-notes").evaluate((el) => [(el as HTMLElement).innerText, getComputedStyle(el).whiteSpace])).toEqual([notes, "pre-wrap"]);
    }
    expect(await p.page.getByRole("button", { name: "Open download page" }).count()).toBe(update.available ? 1 : 0);
  });

  it("opens the download page and closes without waiting", async () => {
    const p = await openDialog(harness, { kind: "update", info: info({}) }, { answers: { open_website: held() } });
    await p.page.getByRole("button", { name: "Open download page" }).click();
    expect(await nthInvocation(p, "open_website", 1)).toEqual({ url: "https://vyk.veltrix.app/get" });
    await expectClosed(p);
  });

  // A version is written as the web site writes it, not half in Persian digits ("۰٫۹.۰"), and
  // stands as one left-to-right run in the Persian sentence.
  it("writes versions in Latin digits in Persian, each isolated as one left-to-right run", async () => {
    const p = await openDialog(harness, { kind: "update", info: info({}) }, { settings: { language: "fa" } });
    expect(await p.page.locator(".update-line").textContent()).toBe("Vyk \u20660.9.0\u2069 در دسترس است. نسخه شما \u20660.8.1\u2069 است.");
  });
});

describe("What's new", () => {
  it.each([
    ["en", "v0.8.1", "Installed", "March 7, 2025", "Fixed"],
    ["fa", "v0.8.1", "نصب‌شده", "۱۷ اسفند ۱۴۰۳", "رفع اشکال"],
  ])("in %s lists every release, newest first, the running one marked", async (language, version, installed, date, fixed) => {
    const p = await openDialog(harness, { kind: "changelog" }, { settings: { language } });
    expect(await p.page.locator(".cl-release").count()).toBe(11);
    expect(await p.page.locator(".cl-list > li").count()).toBe(58);
    expect(await p.page.locator(".cl-release.current").count()).toBe(1);
    const current = p.page.locator(".cl-release.current .cl-head");
    expect(await current.locator(".ver").textContent()).toBe(version);
    expect(await current.locator(".cur").textContent()).toBe(`● ${installed}`);
    expect(await current.locator("small").textContent()).toBe(date);
    expect(await p.page.locator(".cl-release").first().locator(".cl-tag.fixed").first().textContent()).toBe(fixed);
    expect(await p.page.locator(".cl-release").last().locator(".ver").textContent()).toBe("v0.1.0");
    expect(await current.locator(".ver").evaluate((el) => getComputedStyle(el).direction)).toBe("ltr");
    await p.page.locator(".dialog footer .btn.primary").click();
    await expectClosed(p);
  });
});
