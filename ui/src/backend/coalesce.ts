// How a page keeps up with a burst of engine events. A browser batch of a thousand links makes
// four or five "list_changed" events and one "completed" per link within seconds; reading the whole
// list again for each of them costs the links squared, and froze the windows for minutes. So every
// read that events ask for (the list, the queues, the disk space) and every flush of gathered
// notices goes through `coalesce`:
//
// - a request when nothing ran for REFRESH_GAP_MS is served at once, so a single event is shown
//   without delay;
// - requests within REFRESH_GAP_MS of the last run are served by one run at the end of that gap;
// - a run that returns a promise (a read) is never overlapped: requests made while it is out are
//   served by one more run after it settled, so replies arrive in the order the reads were made;
// - a run that took long (a read of a long list on a busy machine) widens the gap to SLOW_FACTOR
//   times its length, so reads never take more than a fifth of the time.
//
// So a burst costs one read every REFRESH_GAP_MS at most, whatever its size, and the last run
// always comes after the last request. Everything runs on the page's one thread.

export const REFRESH_GAP_MS = 250;
export const SLOW_FACTOR = 4;

export interface Coalesced {
  request(): void;
  // No run after this one; a run already out is left to settle.
  cancel(): void;
}

export function coalesce(
  run: () => unknown,
  gapMs = REFRESH_GAP_MS,
  now: () => number = () => performance.now(),
): Coalesced {
  let lastStart = -Infinity;
  let gap = gapMs;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let out = false;
  let wanted = false;
  let cancelled = false;

  const settle = () => {
    out = false;
    gap = Math.max(gapMs, SLOW_FACTOR * (now() - lastStart));
    if (wanted) schedule();
  };

  function start(): void {
    timer = undefined;
    if (cancelled) return;
    wanted = false;
    out = true;
    lastStart = now();
    let result: unknown;
    try {
      result = run();
    } finally {
      // Settled in a microtask even for a run without a promise, so that requests it makes itself
      // wait for the next gap.
      Promise.resolve(result).then(settle, settle);
    }
  }

  function schedule(): void {
    if (timer !== undefined || out || cancelled) return;
    const wait = lastStart + gap - now();
    if (wait <= 0) start();
    else timer = setTimeout(start, wait);
  }

  return {
    request() {
      wanted = true;
      schedule();
    },
    cancel() {
      cancelled = true;
      if (timer !== undefined) clearTimeout(timer);
      timer = undefined;
    },
  };
}
