import type { DownloadSnapshot } from "../../src/backend/types";
import type { PageUnderTest } from "./pageHarness";

export interface BurstOptions {
  // Downloads handed over, ids from `firstId` on, named burst-N.bin.
  links: number;
  firstId: number;
  // Time between two steps, in ms.
  stepMs: number;
  // The record every download of the burst starts from.
  template: DownloadSnapshot;
  // The downloads listed before the burst; `list_downloads` answers with them and the burst's.
  listed: DownloadSnapshot[];
}

export interface BurstResult {
  // From the first event to the last, in ms of the page's clock.
  durationMs: number;
  events: number;
}

// Plays, inside the page, the engine events a browser batch makes as the download manager sends
// them, one download at a time (one slot): each link is added and waits ("list_changed" twice);
// then the one before it ends ("completed" and "list_changed") and it starts ("list_changed"). So
// each link makes four list changes and one completion, and `list_downloads` answers, at any
// moment, with the list as it stands. Resolves once the last download completed.
export function playBurst(p: PageUnderTest, options: BurstOptions): Promise<BurstResult> {
  return p.page.evaluate(async ({ links, firstId, stepMs, template, listed }) => {
    const mock = (window as unknown as { __vykMock: { emit(e: string, p: unknown): void; setAnswer(c: string, a: unknown): void } })
      .__vykMock;
    const list: DownloadSnapshot[] = listed.slice();
    const publish = () => mock.setAnswer("list_downloads", { value: list.slice() });
    const event = (type: string, data?: unknown) => {
      mock.emit("vyk://event", data === undefined ? { type } : { type, data });
      events += 1;
    };
    const change = (id: number, patch: Partial<DownloadSnapshot>) => {
      const at = list.findIndex((d) => d.id === id);
      list[at] = { ...list[at], ...patch };
      publish();
      return list[at];
    };
    let events = 0;
    const t0 = performance.now();
    for (let i = 0; i <= links; i++) {
      const id = firstId + i;
      if (i < links) {
        list.push({ ...template, id, file_name: `burst-${i + 1}.bin`, status: "queued", downloaded: 0 });
        publish();
        event("list_changed");
        event("list_changed");
      }
      if (i > 0) {
        const size = template.size ?? 20_000;
        event("completed", change(id - 1, { status: "completed", downloaded: size, finished_at: new Date().toISOString() }));
        event("list_changed");
      }
      if (i < links) {
        change(id, { status: "connecting" });
        event("list_changed");
      }
      await new Promise((resolve) => setTimeout(resolve, stepMs));
    }
    return { durationMs: performance.now() - t0, events };
  }, options);
}

// Notes, in the page, every notice as it changes and the most shown at once, so that a notice that
// lives 3.5 s is not missed by a slow look from outside.
export async function watchToasts(p: PageUnderTest): Promise<void> {
  await p.page.evaluate(() => {
    const seen: string[] = [];
    const w = window as unknown as { __vykToasts: { seen: string[]; most: number } };
    w.__vykToasts = { seen, most: 0 };
    new MutationObserver(() => {
      const toasts = [...document.querySelectorAll(".toast")];
      w.__vykToasts.most = Math.max(w.__vykToasts.most, toasts.length);
      for (const t of toasts) {
        const text = `${t.className}: ${t.textContent}`;
        if (seen[seen.length - 1] !== text && !seen.includes(text)) seen.push(text);
      }
    }).observe(document.body, { childList: true, subtree: true, characterData: true });
  });
}

export function toastsSeen(p: PageUnderTest): Promise<{ seen: string[]; most: number }> {
  return p.page.evaluate(() => (window as unknown as { __vykToasts: { seen: string[]; most: number } }).__vykToasts);
}
