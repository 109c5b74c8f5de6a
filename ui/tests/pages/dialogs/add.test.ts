import { describe, expect, it, vi } from "vitest";
import type { ProbeResult, StreamVariant } from "../../../src/backend/types";
import { queue } from "../../support/fixtures";
import { fail, harnessForFile, held, ok, type PageUnderTest } from "../../support/pageHarness";
import { enterInTurn, expectClosed, heldCalls, nextHeldCall, nthInvocation, openDialog, stopClock, toasts, type DialogSetup } from "./dialogPage";

// Each case takes many steps through a real browser; on a busy machine they add up.
vi.setConfig({ testTimeout: 90_000 });

const harness = harnessForFile();

const queues = [queue({ id: 1, name: "Main", builtin: true }), queue({ id: 2, name: "Night" })];
const DOWN = "D:\\Down";

function reply(patch: Partial<ProbeResult> = {}): ProbeResult {
  return {
    url: "https://a.test/one.zip",
    final_url: "https://a.test/one.zip",
    file_name: "one.zip",
    size: 52428800,
    resumable: true,
    content_type: "application/zip",
    category: "Compressed",
    stream: false,
    variants: [],
    duration: null,
    ...patch,
  };
}

const variant = (height: number, bandwidth: number): StreamVariant => ({
  url: `https://v.test/${height}.m3u8`,
  bandwidth,
  resolution: `${(height * 16) / 9}x${height}`,
  codecs: null,
  video_only: false,
  audio_only: false,
  size: null,
});

const streamReply = reply({
  url: "https://v.test/master.m3u8",
  file_name: "video.ts",
  category: "Videos",
  stream: true,
  size: 1073741824,
  duration: 75.6,
  variants: [variant(1080, 5_000_000), variant(720, 2_500_000)],
});

function open(request: { url?: string; fileName?: string; referrer?: string; headers?: [string, string][]; saveDir?: string }, setup: DialogSetup = {}) {
  return openDialog(harness, { kind: "add", ...request }, {
    queues,
    settings: { download_dir: DOWN, max_connections: 16 },
    ...setup,
    answers: { disk_space: ok(null), add_download: fail("engine refused it"), probe_url: held(), ...setup.answers },
  });
}

// Lets the page finish what the last answers started: two frames and a task.
const settledPage = (p: PageUnderTest) =>
  p.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 0)))));

const field = (p: PageUnderTest, name: string) => p.page.locator(`.${name} input, .${name} select`).first();
const notes = (p: PageUnderTest) => p.page.locator(".add-form > .hint, .add-form > .error-text").allTextContents();

async function addWith(p: PageUnderTest, button: "add-now" | "add-later", count: number) {
  await p.page.locator(`.${button}`).click();
  return (await nthInvocation(p, "add_download", count)) as { opts: Record<string, unknown> };
}

describe("probing", () => {
  it("probes an address typed in a burst once, after it stood still, and drops stale replies", async () => {
    const p = await open({});
    await enterInTurn(p.page, ".f-url input", ["h", "https://", "https://a", "https://a.test/on", "https://a.test/one.zip"]);
    expect(await nthInvocation(p, "probe_url", 1)).toEqual({ url: "https://a.test/one.zip", referrer: null, headers: null });
    expect(await notes(p)).toEqual(["Contacting server…"]);

    await enterInTurn(p.page, ".f-url input", ["https://a.test/two.zip"]);
    expect(await nthInvocation(p, "probe_url", 2)).toMatchObject({ url: "https://a.test/two.zip" });
    const [first, second] = await heldCalls(p, "probe_url");
    await p.settle(second, ok(reply({ file_name: "two.zip", size: 1024 })));
    await expect.poll(() => field(p, "f-name").inputValue()).toBe("two.zip");
    await p.settle(first, ok(reply({ file_name: "one.zip", category: "Musics" })));
    await settledPage(p);
    expect(await field(p, "f-name").inputValue()).toBe("two.zip");
    expect(await field(p, "f-cat").inputValue()).toBe("Compressed");
    expect(await notes(p)).toEqual(["Size: 1.00 KB · Resume and acceleration supported"]);
    expect(await p.page.locator(".fc-name").textContent()).toBe("two.zip");
    expect(await p.page.locator(".fc-ext").textContent()).toBe("ZIP");
    expect(await p.problems()).toEqual([]);
  });

  it("drops the contacting note at once when the address stops being valid, and never probes it", async () => {
    const p = await open({ url: "https://a.test/one.zip" });
    await expect.poll(() => notes(p)).toEqual(["Contacting server…"]);
    for (const text of ["ftp://a.test/one.zip", "plain words", "https://", "https:// x"]) {
      await field(p, "f-url").fill(text);
      expect(await notes(p)).toEqual([]);
      expect(await p.page.locator(".add-now").isDisabled()).toBe(true);
      expect(await p.page.locator(".add-later").isDisabled()).toBe(true);
    }
    // The reply of the probe that ran meanwhile is stale.
    await p.settle(await nextHeldCall(p, "probe_url"), ok(reply()));
    await field(p, "f-url").fill("  HTTPS://B.test/Two.zip \n");
    expect(await nthInvocation(p, "probe_url", 2)).toMatchObject({ url: "HTTPS://B.test/Two.zip" });
    expect(await field(p, "f-name").inputValue()).toBe("");
    expect(await p.page.locator(".add-now").isEnabled()).toBe(true);
    expect((await addWith(p, "add-now", 1)).opts.url).toBe("HTTPS://B.test/Two.zip");
  });

  it("shows a failed probe's text and still lets the address be added", async () => {
    const p = await open({ url: "https://a.test/missing.zip" }, { answers: { probe_url: fail("server returned HTTP 404 Not Found") } });
    await expect.poll(() => notes(p)).toEqual(["server returned HTTP 404 Not Found"]);
    expect(await p.page.locator(".add-form > .error-text").count()).toBe(1);
    expect(await p.page.locator(".file-card").count()).toBe(0);
    expect((await addWith(p, "add-later", 1)).opts).toMatchObject({ url: "https://a.test/missing.zip", start: false, queue_id: 1 });
  });

  it.each([
    ["a file that resumes", reply(), ["Size: 50.00 MB · Resume and acceleration supported"]],
    ["a file that does not", reply({ resumable: false, size: null }), ["Size: Unknown · Server does not support resume — single connection"]],
    ["a stream without duration", { ...streamReply, duration: null }, ["Streaming video (HLS) · 0 Sec — saved as one file"]],
    ["a media playlist of known size", { ...streamReply, variants: [] }, ["Streaming video (HLS) · 1 Min 16 Sec — saved as one file · Size: ≈ 1.00 GB"]],
  ])("describes %s", async (_, answer, expected) => {
    const p = await open({ url: "https://a.test/one.zip" }, { answers: { probe_url: ok(answer) } });
    await expect.poll(() => notes(p)).toEqual(expected);
    expect(await p.page.locator(".file-card").count()).toBe(answer.stream ? 0 : 1);
    expect(await p.page.locator(".f-quality").count()).toBe(answer.variants.length > 0 ? 1 : 0);
  });
});

describe("values that belong to one address", () => {
  it("keeps the request's file name for its own address and sends nothing of it with another", async () => {
    const headers: [string, string][] = [["Cookie", "s=1"]];
    const p = await open({ url: "https://a.test/one.zip", fileName: "given.bin", referrer: "https://page.test/", headers });
    expect(await nthInvocation(p, "probe_url", 1)).toEqual({ url: "https://a.test/one.zip", referrer: "https://page.test/", headers });
    await p.settle(await nextHeldCall(p, "probe_url"), ok(reply({ file_name: "server.bin" })));
    await expect.poll(() => field(p, "f-cat").inputValue()).toBe("Compressed");
    expect(await field(p, "f-name").inputValue()).toBe("given.bin");
    expect((await addWith(p, "add-now", 1)).opts).toEqual({
      url: "https://a.test/one.zip",
      file_name: "given.bin",
      save_dir: `${DOWN}\\Compressed`,
      category: "Compressed",
      queue_id: null,
      start: true,
      max_connections: null,
      referrer: "https://page.test/",
      headers,
      description: null,
      variant: null,
    });
    await expect.poll(() => toasts(p)).toEqual(["engine refused it"]);

    // Another address: until its probe answers, the engine chooses name, category and folder.
    await field(p, "f-url").fill("https://v.test/master.m3u8");
    expect(await field(p, "f-name").inputValue()).toBe("");
    expect(await field(p, "f-cat").inputValue()).toBe("");
    expect(await field(p, "f-dir").inputValue()).toBe("");
    expect((await addWith(p, "add-later", 2)).opts).toEqual({
      url: "https://v.test/master.m3u8",
      category: null,
      queue_id: 1,
      start: false,
      max_connections: null,
      referrer: "https://page.test/",
      headers,
      description: null,
      variant: null,
    });

    await p.settle(await nextHeldCall(p, "probe_url"), ok(streamReply));
    await expect.poll(() => field(p, "f-name").inputValue()).toBe("video.ts");
    expect(await field(p, "f-quality").inputValue()).toBe("https://v.test/1080.m3u8");
    expect(await p.page.locator(".f-quality option").allTextContents()).toEqual(["1080p · 5.0 Mb/s", "720p · 2.5 Mb/s"]);
    await field(p, "f-quality").selectOption("https://v.test/720.m3u8");
    expect((await addWith(p, "add-now", 3)).opts).toMatchObject({
      file_name: "video.ts",
      category: "Videos",
      save_dir: `${DOWN}\\Videos`,
      variant: "https://v.test/720.m3u8",
    });

    // The quality of the stream does not travel to the next address either.
    await field(p, "f-url").fill("https://v.test/other.m3u8");
    expect(await p.page.locator(".f-quality select").isDisabled()).toBe(true);
    const opts = (await addWith(p, "add-now", 4)).opts;
    expect([opts.variant, opts.category, "file_name" in opts, "save_dir" in opts]).toEqual([null, null, false, false]);
  });

  it("lets the probe's category replace one chosen before it answered, but not one chosen after", async () => {
    const p = await open({ url: "https://a.test/one.zip" });
    await field(p, "f-cat").selectOption("Musics");
    expect(await field(p, "f-dir").inputValue()).toBe(`${DOWN}\\Musics`);
    await nthInvocation(p, "probe_url", 1);
    await p.settle(await nextHeldCall(p, "probe_url"), ok(reply()));
    await expect.poll(() => field(p, "f-cat").inputValue()).toBe("Compressed");
    expect(await field(p, "f-dir").inputValue()).toBe(`${DOWN}\\Compressed`);
    await field(p, "f-cat").selectOption("Videos");
    expect(await field(p, "f-dir").inputValue()).toBe(`${DOWN}\\Videos`);
    await field(p, "f-cat").selectOption("General");
    expect(await field(p, "f-dir").inputValue()).toBe(DOWN);
    expect(await p.page.locator(".f-cat option").allTextContents()).toEqual([
      "Detected automatically", "Musics", "Compressed", "Videos", "Programs", "Documents", "APKs", "Images", "General",
    ]);
    expect((await addWith(p, "add-now", 1)).opts).toMatchObject({ category: "General", save_dir: DOWN });
  });

  it("leaves every category in the download folder when sorting is off", async () => {
    const p = await open({ url: "https://a.test/one.zip" }, { settings: { download_dir: DOWN, organize_by_category: false } });
    await field(p, "f-cat").selectOption("Videos");
    expect(await field(p, "f-dir").inputValue()).toBe(DOWN);
  });

  it("keeps a folder from the request, typed or browsed, whatever the category", async () => {
    const p = await open({ saveDir: "E:\\Here" }, { clipboard: "" });
    await field(p, "f-cat").selectOption("Videos");
    expect(await field(p, "f-dir").inputValue()).toBe("E:\\Here");
    await p.page.locator(".f-browse").click();
    await expect.poll(() => p.dialogCalls("pickFolder")).toEqual([{ defaultPath: "E:\\Here" }]);
    expect(await field(p, "f-dir").inputValue()).toBe("E:\\Here");
    await p.setDialogResult("pickFolder", "F:\\Picked");
    await p.page.locator(".f-browse").click();
    await expect.poll(() => field(p, "f-dir").inputValue()).toBe("F:\\Picked");
    await field(p, "f-url").fill("https://a.test/one.zip");
    await field(p, "f-cat").selectOption("Musics");
    expect((await addWith(p, "add-now", 1)).opts).toMatchObject({ save_dir: "F:\\Picked", category: "Musics" });
  });
});

describe("the rest of the form", () => {
  it("clamps connections to 1 to 64, keeps what is typed while the field has the focus, and sends only a changed value", async () => {
    const p = await open({ url: "https://a.test/one.zip" });
    const conns = field(p, "f-conns");
    const cases: [string, number | null][] = [["0", 1], ["-5", 1], ["100", 64], ["", 1], ["8", 8], ["16", null]];
    let count = 0;
    for (const [typed, sent] of cases) {
      await conns.fill(typed);
      expect(await conns.inputValue()).toBe(typed);
      count += 1;
      expect((await addWith(p, "add-now", count)).opts.max_connections).toBe(sent);
    }
    await conns.fill("100");
    await field(p, "f-desc").click();
    expect(await conns.inputValue()).toBe("64");
  });

  it("sends the queue, the description and a trimmed address, and closes once added", async () => {
    const p = await open({ url: "https://a.test/one.zip" }, { answers: { add_download: ok({}), probe_url: ok(reply()) } });
    await expect.poll(() => field(p, "f-name").inputValue()).toBe("one.zip");
    await field(p, "f-queue").selectOption("2");
    await field(p, "f-desc").fill("for tonight");
    await field(p, "f-name").fill("renamed.zip");
    expect((await addWith(p, "add-later", 1)).opts).toMatchObject({
      url: "https://a.test/one.zip",
      file_name: "renamed.zip",
      queue_id: 2,
      start: false,
      description: "for tonight",
    });
    await expectClosed(p);
  });

  it("turns both add buttons off while an add is on its way, and reports its failure", async () => {
    const p = await open({ url: "https://a.test/one.zip" }, { answers: { add_download: held(), probe_url: ok(reply()) } });
    await stopClock(p);
    await p.page.locator(".add-now").click();
    await nthInvocation(p, "add_download", 1);
    expect(await p.page.locator(".add-now").isDisabled()).toBe(true);
    expect(await p.page.locator(".add-later").isDisabled()).toBe(true);
    await p.settle(await nextHeldCall(p, "add_download"), fail("disk: access denied"));
    await expect.poll(() => toasts(p)).toEqual(["disk: access denied"]);
    expect(await p.page.locator(".add-now").isEnabled()).toBe(true);
    expect(await field(p, "f-url").inputValue()).toBe("https://a.test/one.zip");
    expect(await p.windowCalls("close")).toEqual([]);
  });

  it("shows the free disk space, when there is a figure", async () => {
    const p = await open({ url: "https://a.test/one.zip" }, { answers: { disk_space: ok({ free: 50 * 2 ** 30, total: 200 * 2 ** 30, path: DOWN }) } });
    await expect.poll(() => p.page.locator(".db-txt").textContent()).toBe("Available: 50.00 GB of 200 GB");
    expect(await p.page.locator(".db-track > i").getAttribute("style")).toBe("transform: scaleX(0.75);");
  });
});

describe("the clipboard and the paste button", () => {
  it("takes the clipboard's first link into an empty dialog, and typing clears the mark", async () => {
    const p = await open({}, { clipboard: "see https://a.test/one.zip and https://b.test/two.zip" });
    await expect.poll(() => field(p, "f-url").inputValue()).toBe("https://a.test/one.zip");
    expect(await notes(p)).toContain("Address taken from the clipboard");
    await field(p, "f-url").fill("https://a.test/typed.zip");
    expect(await notes(p)).not.toContain("Address taken from the clipboard");
  });

  it.each([
    ["holds no link", "no links here"],
    ["cannot be read", null],
  ])("leaves an empty dialog empty when the clipboard %s", async (_, clipboard) => {
    const p = await open({}, { clipboard });
    await expect.poll(() => p.calls().then((c) => c.some((x) => x.name === "readText"))).toBe(true);
    await settledPage(p);
    expect(await field(p, "f-url").inputValue()).toBe("");
    expect(await notes(p)).toEqual([]);
  });

  it("probes the same address again, or takes a new link", async () => {
    const p = await open({ url: "https://a.test/one.zip" }, { clipboard: "https://a.test/one.zip", answers: { probe_url: ok(reply()) } });
    await nthInvocation(p, "probe_url", 1);
    await p.page.locator(".url-btn").dispatchEvent("click");
    expect(await nthInvocation(p, "probe_url", 2)).toMatchObject({ url: "https://a.test/one.zip" });
    await p.setClipboard("copied: https://b.test/two.zip");
    await p.page.locator(".url-btn").dispatchEvent("click");
    await expect.poll(() => field(p, "f-url").inputValue()).toBe("https://b.test/two.zip");
    expect(await nthInvocation(p, "probe_url", 3)).toMatchObject({ url: "https://b.test/two.zip" });
    expect(await notes(p)).toContain("Address taken from the clipboard");
  });
});

it("speaks Persian", async () => {
  const p = await open({ url: "https://v.test/master.m3u8" }, { settings: { language: "fa" }, answers: { probe_url: ok(streamReply) } });
  await expect.poll(() => p.page.locator(".f-quality option").first().textContent()).toBe("۱۰۸۰p، ۵٫۰ Mb/s");
  expect(await p.page.locator(".dialog-title").textContent()).toBe("افزودن دانلود جدید");
  expect(await notes(p)).toEqual(["ویدیوی جریانی (HLS)، ۱ دقیقه ۱۶ ثانیه — به‌صورت یک فایل ذخیره می‌شود"]);
  expect(await p.page.locator("html").getAttribute("dir")).toBe("rtl");
});
