import type { Page } from "playwright-core";

// The work of the page's frames, read from a Chromium trace (what the DevTools Performance panel
// records) rather than timed from inside the page: a time from a stimulus to the next animation
// frame includes waiting for that frame to come round, which no page can shorten, while the goal
// "painted within one frame" asks whether the work itself fits in one 16.7 ms frame.
//
// A frame's work, as the long-animation-frame model counts it: the page's own tasks (script) since
// the stimulus, then the frame's rendering task on the renderer's main thread (style, layout,
// pre-paint and paint, layerizing and the commit to the compositor, and the script the frame runs
// itself: animation-frame callbacks and animation events). Raster happens off the main thread
// (in software, as headless Chromium renders here, on raster worker threads) and is not counted.
// `long-animation-frame` entries would give the same split, but only for frames over 50 ms.

export interface TraceEvent {
  name: string;
  cat: string;
  ph: string;
  ts: number; // microseconds
  dur?: number;
  // The thread's own CPU time over the event, microseconds.
  tdur?: number;
  pid: number;
  tid: number;
  args?: Record<string, unknown>;
}

// The parts of one frame, milliseconds.
export interface FrameWork {
  // The page's tasks from the stimulus until the frame's rendering began.
  script: number;
  // Script inside the rendering task: animation-frame callbacks, transition and animation events.
  frameScript: number;
  style: number;
  layout: number;
  paint: number;
  // Layerizing, updating layers and the commit to the compositor.
  composite: number;
  // The rendering task as a whole (the parts above and what the trace does not name).
  render: number;
  // script + render: what has to fit in one frame.
  total: number;
  // The main thread's CPU time over the same tasks: what the total would be if no other process
  // took the processor from the page meanwhile (the machine's load shows as total - cpu).
  cpu: number;
  // Frames rendered between the stimulus and this one (endless animations), which the page's
  // script had to wait for.
  framesBetween: number;
}

const CATEGORIES = [
  "devtools.timeline",
  "disabled-by-default-devtools.timeline",
  "disabled-by-default-devtools.timeline.frame",
  "blink.user_timing",
].join(",");

// Records a trace of the page while `during` runs.
export async function traced(page: Page, during: () => Promise<void>): Promise<TraceEvent[]> {
  const cdp = await page.context().newCDPSession(page);
  const events: TraceEvent[] = [];
  cdp.on("Tracing.dataCollected", (e: { value: TraceEvent[] }) => events.push(...e.value));
  await cdp.send("Tracing.start", { categories: CATEGORIES, transferMode: "ReportEvents" });
  try {
    await during();
  } finally {
    const complete = new Promise((resolve) => cdp.once("Tracing.tracingComplete", resolve));
    await cdp.send("Tracing.end");
    await complete;
    await cdp.detach();
  }
  return events;
}

interface Task {
  event: TraceEvent;
  start: number;
  end: number;
  children: TraceEvent[];
  rendering: boolean;
}

const SCRIPT = new Set(["FunctionCall", "EventDispatch", "FireAnimationFrame", "RunMicrotasks", "TimerFire"]);
const PAINT = new Set(["PrePaint", "Paint"]);
const COMPOSITE = new Set(["Layerize", "Commit", "UpdateLayer", "UpdateLayerTree"]);

// The renderer's main thread as top-level tasks with their direct children, in time order.
export class MainThread {
  readonly tasks: Task[] = [];
  private readonly marks = new Map<string, number>();

  // `markPrefix`: the user-timing marks the page set (performance.mark), which also tell which
  // thread is the page's main thread.
  constructor(events: TraceEvent[], markPrefix: string) {
    const marks = events.filter((e) => e.cat.includes("user_timing") && e.name.startsWith(markPrefix));
    if (marks.length === 0) throw new Error(`no marks ${markPrefix}* in the trace`);
    const { pid, tid } = marks[0];
    for (const m of marks) this.marks.set(m.name, m.ts);
    const complete = events
      .filter((e) => e.pid === pid && e.tid === tid && e.ph === "X" && e.dur !== undefined)
      .sort((a, b) => a.ts - b.ts || b.dur! - a.dur!);
    const frameStarts = events
      .filter((e) => e.pid === pid && e.tid === tid && e.name === "BeginMainThreadFrame")
      .map((e) => e.ts);
    let current: Task | undefined;
    for (const e of complete) {
      const end = e.ts + e.dur!;
      if (current && e.ts < current.end) {
        // A direct child: starts after the previous child ended.
        const last = current.children[current.children.length - 1];
        if (!last || e.ts >= last.ts + (last.dur ?? 0)) current.children.push(e);
        continue;
      }
      current = { event: e, start: e.ts, end, children: [], rendering: false };
      this.tasks.push(current);
    }
    let i = 0;
    for (const t of this.tasks) {
      while (i < frameStarts.length && frameStarts[i] < t.start) i++;
      t.rendering =
        (i < frameStarts.length && frameStarts[i] <= t.end) || t.children.some((c) => c.name === "PrePaint");
    }
  }

  mark(name: string): number {
    const ts = this.marks.get(name);
    if (ts === undefined) throw new Error(`no mark ${name} in the trace`);
    return ts;
  }

  // The frame that first showed what the page did after `stimulus`, once `effect` was seen (both
  // mark names); undefined when the trace ends before that frame.
  frameAfter(stimulus: string, effect: string): FrameWork | undefined {
    const from = this.mark(stimulus);
    const seen = this.mark(effect);
    const frame = this.tasks.find((t) => t.rendering && t.start > seen);
    if (!frame) return undefined;
    let script = 0;
    let scriptCpu = 0;
    let framesBetween = 0;
    for (const t of this.tasks) {
      if (t.end <= from || t.start >= frame.start) continue;
      if (t.rendering) {
        framesBetween++;
        continue;
      }
      const part = Math.min(t.end, frame.start) - Math.max(t.start, from);
      script += part;
      scriptCpu += cpuShare(t, part);
    }
    return breakdown(frame, script, scriptCpu, framesBetween);
  }

  // Every frame rendered between two marks, each with the page's tasks since the frame before.
  framesBetween(first: string, last: string): FrameWork[] {
    const from = this.mark(first);
    const to = this.mark(last);
    const frames: FrameWork[] = [];
    let script = 0;
    let scriptCpu = 0;
    for (const t of this.tasks) {
      if (t.end <= from || t.start >= to) continue;
      if (!t.rendering) {
        const part = Math.min(t.end, to) - Math.max(t.start, from);
        script += part;
        scriptCpu += cpuShare(t, part);
        continue;
      }
      frames.push(breakdown(t, script, scriptCpu, 0));
      script = 0;
      scriptCpu = 0;
    }
    return frames;
  }
}

// The CPU time of the part (microseconds of wall time) of a task, in proportion.
function cpuShare(task: Task, part: number): number {
  const wall = task.end - task.start;
  const cpu = task.event.tdur ?? wall;
  return wall > 0 ? (cpu * part) / wall : 0;
}

function breakdown(frame: Task, scriptUs: number, scriptCpuUs: number, framesBetween: number): FrameWork {
  const sum = (names: Set<string>) =>
    frame.children.filter((c) => names.has(c.name)).reduce((s, c) => s + (c.dur ?? 0), 0) / 1000;
  const render = (frame.end - frame.start) / 1000;
  const script = scriptUs / 1000;
  return {
    script,
    frameScript: sum(SCRIPT),
    style: sum(new Set(["UpdateLayoutTree"])),
    layout: sum(new Set(["Layout"])),
    paint: sum(PAINT),
    composite: sum(COMPOSITE),
    render,
    total: script + render,
    cpu: (scriptCpuUs + (frame.event.tdur ?? frame.end - frame.start)) / 1000,
    framesBetween,
  };
}
