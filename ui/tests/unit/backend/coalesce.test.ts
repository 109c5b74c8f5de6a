import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { coalesce, REFRESH_GAP_MS } from "../../../src/backend/coalesce";

// The reads a burst of engine events asks for: how many run and when, on a fake clock.
describe("coalesce", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  // Requests at these times (ms); a run takes `takes` ms (0: it returns no promise).
  function drive(requests: number[], takes: number | number[] = 0) {
    const starts: number[] = [];
    const start = Date.now();
    const c = coalesce(
      () => {
        starts.push(Date.now() - start);
        const t = Array.isArray(takes) ? (takes[starts.length - 1] ?? 0) : takes;
        if (t > 0) return new Promise((resolve) => setTimeout(resolve, t));
        return undefined;
      },
      REFRESH_GAP_MS,
      () => Date.now(),
    );
    for (const at of requests) setTimeout(() => c.request(), at);
    return { c, starts };
  }

  it.each<[string, number[], number | number[], number[]]>([
    ["a lone request runs at once", [0], 0, [0]],
    ["requests after a quiet gap each run at once", [0, 300, 900], 0, [0, 300, 900]],
    ["a burst runs at its start and once at the end of the gap", [0, 10, 20, 30, 200], 0, [0, 250]],
    ["requests all through a long burst run once per gap", Array.from({ length: 100 }, (_, i) => i * 10), 0, [0, 250, 500, 750, 1000]],
    // Requests after the gap while the read is still out wait for it to settle.
    ["a slow read widens the gap to four times its length; one more serves all asked", [0, 50, 100, 150, 350], 600, [0, 2400]],
    ["a read of 100 ms keeps the next 400 ms away", [0, 300, 350], 100, [0, 400]],
    ["a quick read and a later request keep the gap", [0, 100], 20, [0, 250]],
    ["the gap narrows again after a quick read", [0, 100, 2000, 2010, 5000], [600, 20, 20], [0, 2400, 5000]],
  ])("%s", async (_, requests, takes, expected) => {
    const { starts } = drive(requests, takes);
    await vi.advanceTimersByTimeAsync(5000);
    expect(starts).toEqual(expected);
  });

  it("serves requests all through five seconds with a run per gap, the last after the last request", async () => {
    const requests = Array.from({ length: 200 }, (_, i) => i * 25);
    const { starts } = drive(requests, 50);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(starts.length).toBeLessThanOrEqual(5000 / REFRESH_GAP_MS + 1);
    expect(starts[starts.length - 1]).toBeGreaterThanOrEqual(requests[requests.length - 1]);
  });

  it("a request made by the run itself waits for the next gap", async () => {
    const starts: number[] = [];
    const c = coalesce(
      () => {
        starts.push(Date.now());
        if (starts.length === 1) c.request();
      },
      REFRESH_GAP_MS,
      () => Date.now(),
    );
    const t0 = Date.now();
    c.request();
    await vi.advanceTimersByTimeAsync(1000);
    expect(starts.map((t) => t - t0)).toEqual([0, 250]);
  });

  it("runs no more once cancelled", async () => {
    const { c, starts } = drive([0, 10, 400]);
    await vi.advanceTimersByTimeAsync(100);
    c.cancel();
    await vi.advanceTimersByTimeAsync(1000);
    expect(starts).toEqual([0]);
  });
});
