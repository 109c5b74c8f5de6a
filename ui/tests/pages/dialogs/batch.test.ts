import { describe, expect, it, vi } from "vitest";
import { queue } from "../../support/fixtures";
import { fail, harnessForFile, held, ok, type PageUnderTest } from "../../support/pageHarness";
import { expectClosed, nextHeldCall, nthInvocation, openDialog, stopClock, toasts, type DialogSetup } from "./dialogPage";

// Each case takes many steps through a real browser; on a busy machine they add up.
vi.setConfig({ testTimeout: 90_000 });

const harness = harnessForFile();

const queues = [queue({ id: 1, name: "Main", builtin: true }), queue({ id: 2, name: "Synchronization", builtin: true }), queue({ id: 5, name: "Night" })];

function open(text: string | undefined, setup: DialogSetup = {}) {
  return openDialog(harness, text === undefined ? { kind: "batch" } : { kind: "batch", text }, {
    queues,
    ...setup,
    answers: { add_download: ok({}), start_queue: ok(null), ...setup.answers },
  });
}

const textArea = (p: PageUnderTest) => p.page.locator(".batch-form textarea");
const startAll = (p: PageUnderTest) => p.page.getByRole("button", { name: /^Start all/ });
const toQueue = (p: PageUnderTest) => p.page.getByRole("button", { name: "Add to queue" });

describe("the links of the text", () => {
  it.each([
    ["a link three times counts once", "https://a.test/1.zip\nhttps://a.test/1.zip https://a.test/1.zip", "Start all (1)"],
    ["a comma after a link belongs to it", "get https://a.test/1.zip, then https://a.test/1.zip", "Start all (2)"],
    ["no link, no add", "nothing to see", "Start all (0)"],
    ["links pasted against each other count one by one", "https://a.test/1.isohttp://b.test/2.isohttps://b.test/3.iso", "Start all (3)"],
    ["a link carried in another's query counts once", "https://go.test/?u=http://b.test/2.iso", "Start all (1)"],
  ])("%s", async (_, text, caption) => {
    const p = await open(text);
    expect(await startAll(p).textContent()).toBe(caption);
    expect(await startAll(p).isDisabled()).toBe(caption === "Start all (0)");
    expect(await toQueue(p).isDisabled()).toBe(caption === "Start all (0)");
  });

  it("adds every link once, started, in text order, and closes", async () => {
    const p = await open("https://a.test/1.zip, https://a.test/2.zip\n<https://a.test/1.zip>");
    await startAll(p).click();
    await expectClosed(p);
    expect(await p.invoked("add_download")).toEqual([
      { opts: { url: "https://a.test/1.zip,", start: true, queue_id: null } },
      { opts: { url: "https://a.test/2.zip", start: true, queue_id: null } },
      { opts: { url: "https://a.test/1.zip", start: true, queue_id: null } },
    ]);
    expect(await p.invoked("start_queue")).toEqual([]);
  });

  it("puts the links into the chosen queue and starts it; a failed start still closes", async () => {
    const p = await open("https://a.test/1.zip https://a.test/2.zip https://a.test/3.zip", { answers: { start_queue: fail("download not found") } });
    await stopClock(p);
    await p.page.locator(".batch-form select").selectOption("5");
    await toQueue(p).click();
    await expectClosed(p);
    expect(await p.invoked("add_download")).toEqual(
      ["1", "2", "3"].map((n) => ({ opts: { url: `https://a.test/${n}.zip`, start: false, queue_id: 5 } })),
    );
    expect(await p.invoked("start_queue")).toEqual([{ id: 5 }]);
    expect(await toasts(p)).toEqual([]);
  });

  it("turns its buttons off while adding, and after a failure adds only the links not yet added", async () => {
    const text = "https://a.test/1.zip https://a.test/2.zip https://a.test/3.zip";
    const p = await open(text, { answers: { add_download: held() } });
    await stopClock(p);
    await toQueue(p).click();
    await nthInvocation(p, "add_download", 1);
    expect(await toQueue(p).isDisabled()).toBe(true);
    expect(await startAll(p).isDisabled()).toBe(true);
    await p.settle(await nextHeldCall(p, "add_download"), ok({}));
    await nthInvocation(p, "add_download", 2);
    await p.settle(await nextHeldCall(p, "add_download"), fail("invalid URL: relative URL without a base"));
    await expect.poll(() => toasts(p)).toEqual(["invalid URL: relative URL without a base"]);
    expect(await textArea(p).inputValue()).toBe(text);
    expect(await startAll(p).textContent()).toBe("Start all (2)");
    expect(await p.invoked("start_queue")).toEqual([]);

    await p.setAnswer("add_download", ok({}));
    await toQueue(p).click();
    await expectClosed(p);
    expect((await p.invoked("add_download")).map((c) => (c as { opts: { url: string } }).opts.url)).toEqual([
      "https://a.test/1.zip",
      "https://a.test/2.zip",
      "https://a.test/2.zip",
      "https://a.test/3.zip",
    ]);
    expect(await p.invoked("start_queue")).toEqual([{ id: 1 }]);
  });
});

describe("where the text comes from", () => {
  it.each([
    ["a clipboard with a link fills the empty dialog and ends its line", undefined, "copied HTTPS://a.test/1.zip", "copied HTTPS://a.test/1.zip\n"],
    ["a clipboard that ends its line gets no second line feed", undefined, "https://a.test/1.zip\n", "https://a.test/1.zip\n"],
    ["a clipboard without a link leaves it empty", undefined, "just words", ""],
    ["a request's text stands, whatever the clipboard holds", "https://b.test/2.zip", "https://a.test/1.zip", "https://b.test/2.zip"],
  ])("%s", async (_, request, clipboard, text) => {
    const p = await open(request, { clipboard });
    await expect.poll(() => textArea(p).inputValue()).toBe(text);
    expect(await p.calls().then((c) => c.filter((x) => x.name === "readText").length)).toBe(request === undefined ? 1 : 0);
  });

  it("waits on the line after the clipboard's link, so a list pasted next adds every link", async () => {
    const p = await open(undefined, { clipboard: "https://a.test/big-archive-2GB.iso" });
    await expect.poll(() => textArea(p).inputValue()).toBe("https://a.test/big-archive-2GB.iso\n");
    await textArea(p).focus();
    expect(await textArea(p).evaluate((el: HTMLTextAreaElement) => [el.selectionStart, el.selectionEnd, el.value.length])).toEqual([35, 35, 35]);
    await p.page.keyboard.insertText("https://b.test/ubuntu-24.04.iso\nhttps://b.test/debian-12.iso");
    expect(await textArea(p).inputValue()).toBe(
      "https://a.test/big-archive-2GB.iso\nhttps://b.test/ubuntu-24.04.iso\nhttps://b.test/debian-12.iso",
    );
    expect(await startAll(p).textContent()).toBe("Start all (3)");
  });

  it("loads text files: into an empty dialog, then after a line feed, and nothing when cancelled", async () => {
    const p = await open(undefined, {
      clipboard: "",
      answers: {
        read_links_file: [
          { when: { path: "C:\\one.txt" }, value: "https://a.test/1.zip" },
          { when: { path: "C:\\two.lst" }, value: "https://a.test/2.zip\r\n" },
          { when: { path: "C:\\big.txt" }, error: "the file must be a text file smaller than 8 MB" },
        ],
      },
    });
    await stopClock(p);
    const load = p.page.getByRole("button", { name: "Load from text file…" });
    await load.click();
    await expect.poll(() => p.dialogCalls("openFile").then((c) => c.length)).toBe(1);
    expect(await p.invoked("read_links_file")).toEqual([]);

    await p.setDialogResult("openFile", "C:\\one.txt");
    await load.click();
    await expect.poll(() => textArea(p).inputValue()).toBe("https://a.test/1.zip");
    await p.setDialogResult("openFile", "C:\\two.lst");
    await load.click();
    await expect.poll(() => textArea(p).inputValue()).toBe("https://a.test/1.zip\nhttps://a.test/2.zip\n");
    await p.setDialogResult("openFile", "C:\\big.txt");
    await load.click();
    await expect.poll(() => toasts(p)).toEqual(["the file must be a text file smaller than 8 MB"]);
    expect(await startAll(p).textContent()).toBe("Start all (2)");
    expect(await p.dialogCalls("openFile")).toEqual(
      Array(4).fill({ filters: [{ name: "Text", extensions: ["txt", "lst", "list", "csv"] }] }),
    );
  });
});

it("speaks Persian", async () => {
  const p = await open("https://a.test/1.zip https://a.test/2.zip", { settings: { language: "fa" } });
  expect(await p.page.locator(".dialog-title").textContent()).toBe("افزودن دانلود گروهی");
  expect(await p.page.locator(".dialog footer .btn.primary").textContent()).toContain("۲");
});
