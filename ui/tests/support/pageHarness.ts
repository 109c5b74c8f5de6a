import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium, type BrowserContext, type Page } from "playwright-core";
import { afterAll, afterEach, beforeAll } from "vitest";
import { startAssetServer, type AssetServer } from "./assetServer";
import type { Answer, AnswerRule, CallApi, MockConfig, MockControl, MockWindow, RecordedCall } from "./mockBridge";
import { distDir, mockBridgeScript } from "./paths";

// Drives the built pages in Debian's Chromium with the mock bridge injected at document start, the
// way the desktop shell injects the real one. One harness (one browser, one loopback server) per
// test file; every open() gets a fresh browser context, so local storage starts empty.
//
//   const harness = await startPageHarness();   // or, for a whole test file: harnessForFile()
//   const p = await harness.open({ query: "?dialog=dlg-about", label: "dlg-about", storage: {...},
//                                  answers: { get_settings: ok(settings) } });
//   await expect.poll(() => p.windowCalls("show")).toHaveLength(1);
//   await p.emit("vyk://event", { type: "list_changed" });
//   await harness.close();

export const CHROMIUM = process.env.VYK_CHROMIUM ?? "/usr/bin/chromium";

export const ok = (value: unknown): Answer => ({ value });
export const fail = (error: string): Answer => ({ error });
export const held = (): Answer => ({ defer: true });

export interface OpenOptions extends MockConfig {
  // Appended to /index.html: "?props=5".
  query?: string;
  // Local storage entries present before the page starts.
  storage?: Record<string, string>;
  viewport?: { width: number; height: number };
  colorScheme?: "light" | "dark";
  reducedMotion?: "reduce" | "no-preference";
  // The page runs on Playwright's clock from its first script on, so the timers it makes while
  // loading wait for page.clock.runFor once a test pauses that clock.
  fakeClock?: boolean;
  // Runs in the page before its own scripts, after the stand-in bridge is installed.
  script?: string;
}

export interface PageUnderTest {
  page: Page;
  calls(): Promise<RecordedCall[]>;
  // Argument objects of the invocations of one command, in order.
  invoked(command: string): Promise<unknown[]>;
  // [label, ...arguments] of one window operation (or of all, without a name), in order.
  windowCalls(name?: string): Promise<unknown[][]>;
  // [label, options] of each window the page made ("create", or an "open" that found none), in order.
  windowsMade(): Promise<unknown[][]>;
  // Option objects of the file dialogs of one kind the page opened, in order.
  dialogCalls(kind: "openFile" | "pickFolder" | "saveFile"): Promise<unknown[]>;
  // Payloads of the events of one name the page emitted, in order.
  emitted(event: string): Promise<unknown[]>;
  emit(event: string, payload?: unknown): Promise<void>;
  setAnswer(command: string, answer: Answer | AnswerRule[]): Promise<void>;
  settle(callId: number, answer: Answer): Promise<void>;
  setClipboard(text: string | null): Promise<void>;
  setDialogResult(kind: "openFile" | "pickFolder" | "saveFile", path: string | null): Promise<void>;
  // Hands a page loaded as the spare ("?spare", label "spare") a window of its own.
  adopt(label: string, url: string): Promise<void>;
  windows(): Promise<Record<string, MockWindow>>;
  // Makes the page read as hidden (or shown again) and tells it so, as WebKit does while its window
  // is minimized or in the tray.
  setHidden(hidden: boolean): Promise<void>;
  // Resolves once the page has had two animation frames: what earlier events changed is drawn.
  frames(): Promise<void>;
  storageItem(key: string): Promise<string | null>;
  // Script errors and content-security-policy violations seen so far.
  problems(): Promise<string[]>;
}

export interface Harness {
  server: AssetServer;
  open(options?: OpenOptions): Promise<PageUnderTest>;
  // Closes the pages opened so far; the browser stays for the next ones.
  closePages(): Promise<void>;
  close(): Promise<void>;
}

// Runs in the page before its own script, in the same script as the bundled mock (whose top-level
// `VykMock` is passed in): installs the mock as window.vykBridge.
function installMock(
  mockModule: { createMockBridge(c: MockConfig): { bridge: unknown; control: unknown } },
  config: MockConfig,
  storage: Record<string, string>,
): void {
  const w = window as unknown as {
    vykBridge: unknown;
    __vykMock: unknown;
    __vykProblems: string[];
  };
  const { bridge, control } = mockModule.createMockBridge(config);
  w.vykBridge = bridge;
  w.__vykMock = control;
  w.__vykProblems = [];
  document.addEventListener("securitypolicyviolation", (e) =>
    w.__vykProblems.push(`CSP ${e.violatedDirective} blocked ${e.blockedURI}`),
  );
  for (const [key, value] of Object.entries(storage)) localStorage.setItem(key, value);
}

export async function startPageHarness(): Promise<Harness> {
  const server = await startAssetServer(distDir);
  const mockSource = readFileSync(mockBridgeScript, "utf8");
  const profile = mkdtempSync(join(tmpdir(), "vyk-chromium-"));
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      // Every browser window (each context makes one) would start a renderer for the address
      // bar's pop-up, which a headless window never shows, and the browser keeps a spare renderer
      // for the next page that a page of a new context cannot use: together they cost several
      // times what the page under test does.
      "--disable-features=WebUIOmniboxPopup,WebUIOmniboxAimPopup,SpareRendererForSitePerProcess",
    ],
    env: { ...process.env, HOME: profile },
  });
  const contexts: BrowserContext[] = [];
  // The contexts of the pages handed out and not yet closed. A page left open keeps its timers and
  // animations running and, over a test file, would slow every later case.
  let opened: BrowserContext[] = [];

  // Making a page is the slow part of opening one (a renderer process starts), so the next page
  // is made while the current test runs. Each page has a browser context of its own.
  const makePage = async (): Promise<Page> => {
    const context = await browser.newContext({ serviceWorkers: "block" });
    contexts.push(context);
    return context.newPage();
  };
  let spare: Promise<Page> | undefined = makePage();

  async function open(options: OpenOptions = {}): Promise<PageUnderTest> {
    const { query = "", storage = {}, viewport, colorScheme, reducedMotion, fakeClock, script, ...config } = options;
    const page = await (spare ?? makePage());
    opened.push(page.context());
    spare = makePage();
    spare.catch(() => {});
    await page.setViewportSize(viewport ?? { width: 1163, height: 641 });
    await page.emulateMedia({ colorScheme: colorScheme ?? "dark", reducedMotion: reducedMotion ?? "no-preference" });
    const pageErrors: string[] = [];
    page.on("pageerror", (error) => pageErrors.push(`script error: ${error.message}`));
    await page.addInitScript({
      content: `${mockSource}\n;(${installMock.toString()})(VykMock, ${JSON.stringify(config)}, ${JSON.stringify(storage)});`,
    });
    if (script) await page.addInitScript({ content: script });
    if (fakeClock) await page.clock.install();
    await page.goto(`${server.origin}/index.html${query}`);

    const mock = <T>(fn: (control: never) => T) => page.evaluate(`(${fn.toString()})(window.__vykMock)`) as Promise<T>;
    // Calls one of the mock's control methods in the page.
    const control = <K extends keyof MockControl>(method: K, ...args: unknown[]) =>
      page.evaluate(
        ([m, a]) => {
          (window as unknown as { __vykMock: Record<string, (...args: unknown[]) => void> }).__vykMock[m](...a);
        },
        [method, args] as const,
      );
    const calls = () => mock((c: { calls: RecordedCall[] }) => JSON.parse(JSON.stringify(c.calls)) as RecordedCall[]);
    const argsOf = async (api: CallApi, name: string) =>
      (await calls()).filter((c) => c.api === api && c.name === name).map((c) => c.args);
    return {
      page,
      calls,
      invoked: (command) => argsOf("invoke", command),
      dialogCalls: (kind) => argsOf("dialog", kind),
      emitted: async (event) => (await argsOf("emit", event)).map((args) => (args as unknown[])[1]),
      windowCalls: async (name) =>
        (await calls())
          .filter((c) => c.api === "window" && (name === undefined || c.name === name))
          .map((c) => (name === undefined ? [c.name, ...(c.args as unknown[])] : (c.args as unknown[]))),
      windowsMade: async () =>
        (await calls())
          .filter((c) => c.api === "window" && (c.name === "create" || (c.name === "open" && c.made === true)))
          .map((c) => c.args as unknown[]),
      emit: (event, payload) => control("emit", event, payload ?? null),
      setAnswer: (command, answer) => control("setAnswer", command, answer),
      settle: (id, answer) => control("settle", id, answer),
      setClipboard: (text) => control("setClipboard", text),
      setDialogResult: (kind, path) => control("setDialogResult", kind, path),
      adopt: (label, url) => control("adopt", label, url),
      windows: () => mock((c: { windows: Record<string, MockWindow> }) => JSON.parse(JSON.stringify(c.windows))),
      setHidden: (hidden) =>
        page.evaluate((h) => {
          Object.defineProperty(document, "hidden", { configurable: true, get: () => h });
          Object.defineProperty(document, "visibilityState", { configurable: true, get: () => (h ? "hidden" : "visible") });
          document.dispatchEvent(new Event("visibilitychange"));
        }, hidden),
      frames: () =>
        page.evaluate(() => new Promise<void>((r) => requestAnimationFrame(() => requestAnimationFrame(() => r())))),
      storageItem: (key) => page.evaluate((k) => localStorage.getItem(k), key),
      problems: async () => [...pageErrors, ...(await page.evaluate(() => (window as unknown as { __vykProblems: string[] }).__vykProblems))],
    };
  }

  return {
    server,
    open,
    async closePages() {
      const closing = opened;
      opened = [];
      await Promise.all(closing.map((c) => c.close().catch(() => {})));
    },
    async close() {
      await spare?.catch(() => {});
      spare = undefined;
      await Promise.all(contexts.map((c) => c.close().catch(() => {})));
      await browser.close();
      await server.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// The harness of one test file: started before its first case and closed after its last; the pages
// of each case are closed when it ends.
export function harnessForFile(): Harness {
  let started: Harness | undefined;
  beforeAll(async () => {
    started = await startPageHarness();
  });
  afterEach(() => started?.closePages());
  afterAll(() => started?.close());
  const current = (): Harness => {
    if (!started) throw new Error("the page harness did not start");
    return started;
  };
  return {
    get server() {
      return current().server;
    },
    open: (options) => current().open(options),
    closePages: () => current().closePages(),
    close: () => current().close(),
  };
}
