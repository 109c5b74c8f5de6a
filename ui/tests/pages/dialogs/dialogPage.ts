import { expect } from "vitest";
import type { Page } from "playwright-core";
import type { DownloadSnapshot, Queue, Settings } from "../../../src/backend/types";
import type { DialogRequest } from "../../../src/backend/dialogRequest";
import { defaultSettings } from "../../support/fixtures";
import type { Answer, AnswerRule } from "../../support/mockBridge";
import { ok, type Harness, type OpenOptions, type PageUnderTest } from "../../support/pageHarness";

// Opens one dialog in a dialog window of its own, as the main window would: the request handed
// over in local storage, the window's settings, queues and list answered by the mock, and waits
// until the window has been shown.

export interface DialogSetup extends Omit<OpenOptions, "answers"> {
  settings?: Partial<Settings>;
  queues?: Queue[];
  downloads?: DownloadSnapshot[];
  answers?: Record<string, Answer | AnswerRule[]>;
}

export function labelFor(request: DialogRequest): string {
  return request.kind === "add" ? "dlg-add-1741341600000" : `dlg-${request.kind}`;
}

export async function openDialog(harness: Harness, request: DialogRequest, setup: DialogSetup = {}): Promise<PageUnderTest> {
  const { settings, queues = [], downloads = [], answers = {}, ...rest } = setup;
  const label = labelFor(request);
  const p = await harness.open({
    query: `?dialog=${label}`,
    label,
    storage: { [`vyk-dialog:${label}`]: JSON.stringify(request) },
    viewport: { width: 900, height: 760 },
    ...rest,
    answers: {
      get_settings: ok(defaultSettings(settings)),
      get_queues: ok(queues),
      list_downloads: ok(downloads),
      theme_css: ok(""),
      ...answers,
    },
  });
  await expect.poll(() => p.windowCalls("show")).toHaveLength(1);
  return p;
}

// The ids of the held (not yet answered) calls of one command, oldest first.
export async function heldCalls(p: PageUnderTest, command: string): Promise<number[]> {
  return (await p.calls()).filter((c) => c.api === "invoke" && c.name === command && !c.settled).map((c) => c.id);
}

// Waits until a call of the command is held unanswered (the page may make it only after a delay
// of its own) and gives the first one's id.
export async function nextHeldCall(p: PageUnderTest, command: string): Promise<number> {
  await expect.poll(() => heldCalls(p, command).then((ids) => ids.length)).toBeGreaterThan(0);
  return (await heldCalls(p, command))[0];
}

// Waits until the command has been invoked `count` times and gives the last call's arguments.
export async function nthInvocation(p: PageUnderTest, command: string, count: number): Promise<unknown> {
  await expect.poll(() => p.invoked(command).then((calls) => calls.length)).toBe(count);
  return (await p.invoked(command))[count - 1];
}

// Puts several texts into a field one after the other within one task of the page, the way fast
// typing or pasting does: no timer of the page runs in between.
export async function enterInTurn(page: Page, selector: string, texts: string[]): Promise<void> {
  await page.evaluate(
    ([sel, values]) => {
      const input = document.querySelector(sel) as HTMLInputElement;
      const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      input.focus();
      for (const value of values) {
        setValue.call(input, value);
        input.dispatchEvent(new Event("input", { bubbles: true }));
      }
    },
    [selector, texts] as const,
  );
}

// The window was asked to close (the dialog closed itself).
export async function expectClosed(p: PageUnderTest): Promise<void> {
  await expect.poll(() => p.windowCalls("close")).toHaveLength(1);
}

// A toast lives seven seconds of the page's clock; a test that reads toasts stops that clock first
// (timers then wait for clock.runFor), so a busy machine cannot age them out between the failures
// and the reading.
export { stopClock } from "../main/mainPage";

export async function toasts(p: PageUnderTest): Promise<string[]> {
  return p.page.locator(".toast-stack .toast.err").allTextContents();
}
