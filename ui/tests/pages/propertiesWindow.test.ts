import { describe, expect, it } from "vitest";
import { defaultSettings, snapshot } from "../support/fixtures";
import { playBurst } from "../support/burst";
import { fail, harnessForFile, held, ok } from "../support/pageHarness";

const harness = harnessForFile();

const running = snapshot({ id: 5, file_name: "movie.mkv", size: 1000, downloaded: 370, status: "downloading" });

function propertiesWindow(language = "en", answers: Record<string, unknown> = {}, storage: Record<string, string> = {}) {
  return harness.open({
    query: "?props=5",
    label: "props-5",
    storage,
    viewport: { width: 780, height: 640 },
    answers: {
      get_settings: ok(defaultSettings({ language })),
      get_download: ok(running),
      theme_css: ok(""),
      widget_to_tray: ok(null),
      widget_tray_update: { error: "no tray icon" },
      ...answers,
    } as never,
  });
}

describe("a Properties window", () => {
  it.each([
    ["en", "37% movie.mkv"],
    ["fa", "۳۷% movie.mkv"],
  ])("is titled with the progress in %s", async (language, title) => {
    const p = await propertiesWindow(language);
    await expect.poll(() => p.windowCalls("setTitle")).toContainEqual(["props-5", title]);
    expect(await p.page.title()).toBe(title);
    expect(await p.page.locator("html").getAttribute("dir")).toBe(language === "fa" ? "rtl" : "ltr");
    expect(await p.page.locator("html").getAttribute("class")).toContain("props-window");
  });

  // A name longer than the title has room for: the percent and the name's beginning stay, the name
  // is cut at its end, in the window's own title (which a taskbar or a window switcher may shorten
  // at its start or middle) and in the title drawn in the page, in either writing direction.
  it.each([
    ["en", "37%"],
    ["fa", "۳۷%"],
  ])("with a long name in %s keeps its percent and the name's beginning, the name cut at its end", async (language, percent) => {
    const name = "ubuntu-24.04.1-desktop-amd64-very-long-file-name-for-testing-the-properties-title.iso";
    const title = `${percent} ubuntu-24.04.1-desktop-amd64-very-long-file-nam…`;
    const p = await propertiesWindow(language, { get_download: ok({ ...running, file_name: name }) });
    await expect.poll(() => p.windowCalls("setTitle")).toContainEqual(["props-5", title]);
    expect(await p.page.title()).toBe(title);

    // Where the percent, the name's first and its last character are drawn against the title's box.
    const drawn = await p.page.locator(".dialog-title").evaluate(
      (box, [percent, name]) => {
        const frame = box.getBoundingClientRect();
        const rtl = getComputedStyle(box).direction === "rtl";
        // The box of the characters `from` to `to` of the first `text` in the title's text, over
        // the text nodes it is drawn from.
        const nodes: Text[] = [];
        const walker = document.createTreeWalker(box, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) nodes.push(node as Text);
        const point = (offset: number): [Text, number] => {
          for (const node of nodes) {
            if (offset <= node.length) return [node, offset];
            offset -= node.length;
          }
          throw new Error("past the title's text");
        };
        const at = (text: string, from: number, to: number) => {
          const found = nodes.map((n) => n.data).join("").indexOf(text);
          const range = document.createRange();
          range.setStart(...point(found + from));
          range.setEnd(...point(found + to));
          return range.getBoundingClientRect();
        };
        const inside = (r: DOMRect) => r.left >= frame.left - 0.5 && r.right <= frame.right + 0.5;
        const pct = at(percent, 0, percent.length);
        const first = at(name, 0, 1);
        const last = at(name, name.length - 1, name.length);
        return {
          text: box.textContent,
          percentShown: inside(pct),
          nameStartShown: inside(first),
          nameEndShown: inside(last),
          // The percent leads, in the reading direction.
          percentFirst: rtl ? pct.left > first.right : pct.right < first.left,
        };
      },
      [percent, name],
    );
    expect(drawn).toEqual({
      text: `${percent} ${name}`,
      percentShown: true,
      nameStartShown: true,
      nameEndShown: false,
      percentFirst: true,
    });
  });

  it("follows progress events of its download only", async () => {
    const p = await propertiesWindow();
    await expect.poll(() => p.page.title()).toBe("37% movie.mkv");
    await p.emit("vyk://event", { type: "progress", data: [snapshot({ id: 6, downloaded: 900 }), { ...running, downloaded: 640 }] });
    await expect.poll(() => p.page.title()).toBe("64% movie.mkv");
  });

  it("lays its details out on their own, in the room the window leaves them", async () => {
    const p = await propertiesWindow();
    await expect.poll(() => p.page.title()).toBe("37% movie.mkv");
    const layout = () =>
      p.page.locator(".dialog.window-frame > .content.props").evaluate((content) => {
        const frame = content.parentElement!.getBoundingClientRect();
        const box = content.getBoundingClientRect();
        const footer = content.parentElement!.querySelector("footer")!.getBoundingClientRect();
        return {
          contain: getComputedStyle(content).contain,
          // The details end where the buttons start, and the buttons at the window's bottom edge.
          fills: box.bottom === footer.top && footer.bottom === frame.bottom && frame.bottom === innerHeight,
          shown: content.querySelector(".kv-row") !== null && box.height > 300,
        };
      });
    expect(await layout()).toEqual({ contain: "strict", fills: true, shown: true });
  });

  // Nobody sees a window that is minimized or in the tray (the page is hidden), or that other
  // windows cover whole (the shell says so).
  const unseen = {
    hidden: (p: Awaited<ReturnType<typeof propertiesWindow>>, on: boolean) => p.setHidden(on),
    covered: (p: Awaited<ReturnType<typeof propertiesWindow>>, on: boolean) => p.emit("vyk://covered", on),
  };
  it.each(Object.keys(unseen) as (keyof typeof unseen)[])(
    "while %s follows progress in its title alone, and draws the latest once it can be seen",
    async (how) => {
      const p = await propertiesWindow();
      await expect.poll(() => p.page.title()).toBe("37% movie.mkv");
      const downloaded = () => p.page.locator(".props .kv-row", { hasText: "Downloaded" }).locator("dd").textContent();
      expect(await downloaded()).toBe("370 B (37%)");
      await unseen[how](p, true);
      await p.emit("vyk://event", { type: "progress", data: [{ ...running, downloaded: 375, speed: 80 }] });
      await p.emit("vyk://event", { type: "progress", data: [{ ...running, downloaded: 378, speed: 90 }] });
      await p.emit("vyk://event", { type: "progress", data: [{ ...running, downloaded: 640, speed: 90 }] });
      await expect.poll(() => p.page.title()).toBe("64% movie.mkv");
      await p.emit("vyk://event", { type: "progress", data: [{ ...running, downloaded: 645, speed: 95 }] });
      await p.frames();
      // The title followed the percent; the view drew nothing.
      expect(await downloaded()).toBe("370 B (37%)");
      expect(await p.page.locator(".props-title").textContent()).toBe("37% movie.mkv");
      expect((await p.windowCalls("setTitle")).map((c) => c[1])).toEqual(["37% movie.mkv", "64% movie.mkv"]);
      await unseen[how](p, false);
      await expect.poll(downloaded).toBe("645 B (64%)");
    },
  );

  it("moves a connection's bar on its map only when it reaches the next step", async () => {
    const seg = (pos: number) => ({ start: 0, end: 100_000, pos, durable: 37_000, active: true });
    const live = { ...running, size: 100_000, downloaded: 37_000, segments: [seg(37_000)] };
    const p = await propertiesWindow("en", { get_download: ok(live) });
    const bar = () => p.page.locator(".segmap > span > i.live").evaluate((i) => (i as HTMLElement).style.width);
    await expect.poll(bar).toBe("0%");
    const cases: [number, string][] = [
      [37_040, "0%"],
      [37_049, "0%"],
      [37_051, "0.1%"],
      [37_120, "0.1%"],
      [38_000, "1%"],
    ];
    for (const [pos, width] of cases) {
      await p.emit("vyk://event", { type: "progress", data: [{ ...live, segments: [seg(pos)] }] });
      await p.frames();
      expect(await bar(), `at ${pos}`).toBe(width);
    }
  });

  // Rows and bars render again only when their own texts change: a row whose figures stayed must
  // still follow an event that changed another, and every row must take a new language.
  it("follows each connection's figures and the language in every row", async () => {
    const seg = (start: number, pos: number, active = true) => ({ start, end: start + 50_000, pos, durable: start, active });
    const live = { ...running, size: 100_000, downloaded: 20_000, segments: [seg(0, 10_000), seg(50_000, 60_000)] };
    const p = await propertiesWindow("en", { get_download: ok(live) });
    // Per row: the downloaded figure and the info.
    const rows = () =>
      p.page.locator(".conn-table tbody tr").evaluateAll((trs) => trs.map((tr) => [...tr.children].slice(2).map((td) => td.textContent)));
    const keys = () => p.page.locator(".props .kv-row > dt").allTextContents();
    await expect.poll(rows).toEqual([["9.77 KB", "Receiving data…"], ["9.77 KB", "Receiving data…"]]);
    const steps: [ReturnType<typeof seg>[], string[][]][] = [
      [[seg(0, 10_000), seg(50_000, 70_000)], [["9.77 KB", "Receiving data…"], ["19.53 KB", "Receiving data…"]]],
      [[seg(0, 50_000), seg(50_000, 70_000)], [["48.83 KB", "Complete"], ["19.53 KB", "Receiving data…"]]],
      [[seg(0, 50_000), seg(50_000, 70_000, false)], [["48.83 KB", "Complete"], ["19.53 KB", "Waiting"]]],
    ];
    for (const [segments, shown] of steps) {
      await p.emit("vyk://event", { type: "progress", data: [{ ...live, segments }] });
      await expect.poll(rows).toEqual(shown);
    }
    const english = await keys();
    expect(english).toContain("Saved to");
    await p.setAnswer("get_settings", ok(defaultSettings({ language: "fa" })));
    await p.emit("vyk://settings-changed");
    await expect.poll(() => p.page.title()).toBe("۲۰% movie.mkv");
    const persian = await keys();
    expect(persian).toContain("ذخیره‌شده در");
    expect(persian.filter((key) => english.includes(key))).toEqual([]);
    expect((await rows()).map((row) => row[1])).toEqual(["کامل", "در انتظار"]);
  });

  it("goes to the tray when minimized, with its ring and tip", async () => {
    const p = await propertiesWindow();
    await expect.poll(() => p.page.title()).toBe("37% movie.mkv");
    await p.page.locator(".wc-min").click();
    await expect.poll(() => p.invoked("widget_to_tray")).toHaveLength(1);
    const [call] = (await p.invoked("widget_to_tray")) as { tip: string; rgba: number[]; size: number }[];
    expect(call.tip).toBe("37% movie.mkv — click to show");
    expect(call.size).toBe(32);
    expect(call.rgba).toHaveLength(32 * 32 * 4);
    // The corner is outside the rounded square; the centre of the arrow is its cyan.
    expect(call.rgba.slice(0, 4)).toEqual([0, 0, 0, 0]);
    expect(call.rgba.slice((16 * 32 + 16) * 4, (16 * 32 + 16) * 4 + 3)).toEqual([0x2f, 0xf0, 0xf5]);
    expect(await p.windowCalls("minimize")).toEqual([]);
  });

  it("minimizes the ordinary way when the tray icon cannot be made", async () => {
    const p = await propertiesWindow("en", { widget_to_tray: fail("bad tray icon") });
    await expect.poll(() => p.page.title()).toBe("37% movie.mkv");
    await p.page.locator(".wc-min").click();
    await expect.poll(() => p.windowCalls("minimize")).toEqual([["props-5"]]);
  });

  // The ring is drawn and sent only while the window has a tray icon: not while it can be seen,
  // nor when it was minimized the ordinary way (the window manager's minimize makes no icon), also
  // after it has been in the tray once and was shown again.
  const trayCases: [string, string[], (p: Awaited<ReturnType<typeof propertiesWindow>>) => Promise<void>][] = [
    ["in the tray", ["64% movie.mkv — click to show", "100% movie.mkv — click to show"], toTray],
    ["minimized the ordinary way", [], (p) => p.setHidden(true)],
    [
      "minimized the ordinary way after the tray",
      [],
      async (p) => {
        await toTray(p);
        await p.setHidden(false);
        await p.setHidden(true);
      },
    ],
  ];
  async function toTray(p: Awaited<ReturnType<typeof propertiesWindow>>) {
    await p.page.locator(".wc-min").click();
    await expect.poll(() => p.invoked("widget_to_tray")).toHaveLength(1);
    expect(((await p.invoked("widget_to_tray")) as { tip: string }[])[0].tip).toBe("50% movie.mkv — click to show");
    // The shell hides a window it sends to the tray.
    await p.setHidden(true);
  }
  it.each(trayCases)("sends its tray ring as the download moves on only while it is in the tray: %s", async (_, sent, hide) => {
    const p = await propertiesWindow();
    await expect.poll(() => p.page.title()).toBe("37% movie.mkv");
    await p.emit("vyk://event", { type: "progress", data: [{ ...running, downloaded: 500 }] });
    await expect.poll(() => p.page.title()).toBe("50% movie.mkv");
    await hide(p);
    for (const downloaded of [640, 1000]) {
      const status = downloaded === 1000 ? "completed" : "downloading";
      await p.emit("vyk://event", { type: "progress", data: [{ ...running, downloaded, status }] });
    }
    await expect.poll(() => p.page.title()).toBe("100% movie.mkv");
    await p.frames();
    const tips = async () => ((await p.invoked("widget_tray_update")) as { tip: string }[]).map((c) => c.tip);
    await expect.poll(tips).toEqual(sent);
    if (sent.length === 0) return;
    const rings = (await p.invoked("widget_tray_update")) as { rgba: number[]; size: number }[];
    expect([rings[1].size, rings[1].rgba.length]).toEqual([32, 32 * 32 * 4]);
    // Away from the ring the icon is the same at every percent: each one is drawn afresh, not over
    // the last (where edges would darken).
    const apart = (rgba: number[]) =>
      rgba.filter((_, i) => {
        const d = Math.hypot(((i >> 2) % 32) + 0.5 - 16, (i >> 7) + 0.5 - 16);
        return d < 9 || d > 15;
      });
    expect(apart(rings[1].rgba)).toEqual(apart(rings[0].rgba));
  });

  it("closes itself once its download has left the list", async () => {
    const p = await propertiesWindow();
    await expect.poll(() => p.page.title()).toBe("37% movie.mkv");
    await p.setAnswer("get_download", fail("download not found"));
    await p.emit("vyk://event", { type: "list_changed" });
    await expect.poll(() => p.windowCalls("close")).toEqual([["props-5"]]);
  });

  it("reads its own record a bounded number of times in a burst of links, never the list, and shows its own end at once", async () => {
    const p = await propertiesWindow();
    await expect.poll(() => p.page.title()).toBe("37% movie.mkv");
    const template = snapshot({ id: 0, size: 20_000 });
    const { durationMs } = await playBurst(p, { links: 200, firstId: 100, stepMs: 5, template, listed: [running] });
    await expect.poll(async () => (await p.calls()).filter((c) => c.name === "get_download" && c.settled).length).toBeGreaterThan(1);
    const reads = await p.invoked("get_download");
    expect(reads.length).toBeLessThanOrEqual(3 + Math.ceil(durationMs / 1000));
    expect(new Set(reads.map((args) => JSON.stringify(args)))).toEqual(new Set([JSON.stringify({ id: 5 })]));
    expect(await p.invoked("list_downloads")).toEqual([]);
    expect(await p.invoked("list_changes")).toEqual([]);

    await p.setAnswer("get_download", held());
    await p.emit("vyk://event", { type: "completed", data: { ...running, status: "completed", downloaded: 1000 } });
    await expect.poll(() => p.page.title()).toBe("100% movie.mkv");
  });

  it("draws the record handed over first, then reads its record and follows it", async () => {
    const handed = { ...running, downloaded: 250 };
    const p = await propertiesWindow("en", { get_download: held() }, { "vyk-record:props-5": JSON.stringify(handed) });
    await expect.poll(() => p.windowCalls("ready")).toEqual([["props-5"]]);
    expect(await p.page.title()).toBe("25% movie.mkv");
    expect(await p.storageItem("vyk-record:props-5")).toBeNull();
    // The record is read once the window has drawn; what it says then is shown.
    let read = 0;
    await expect
      .poll(async () => (read = (await p.calls()).find((c) => c.name === "get_download")?.id ?? 0))
      .toBeGreaterThan(0);
    await p.settle(read, ok(running));
    await expect.poll(() => p.page.title()).toBe("37% movie.mkv");
  });

  it("draws in the look handed over without waiting for its reads, then takes its own settings", async () => {
    const handed = { ...running, downloaded: 250 };
    const look = { settings: defaultSettings({ language: "fa", ui_theme: "carbon" }), theme: { id: "carbon", css: ":root { --handed: 1; }" } };
    const p = await propertiesWindow("en", { get_settings: held(), theme_css: held(), get_download: held() }, {
      "vyk-record:props-5": JSON.stringify(handed),
      "vyk-look:props-5": JSON.stringify(look),
    });
    // Drawn and shown while its own settings read is still unanswered, and the sheet never asked.
    await expect.poll(() => p.windowCalls("ready")).toEqual([["props-5"]]);
    expect(await p.page.title()).toBe("۲۵% movie.mkv");
    expect(await p.page.locator("#vyk-theme").textContent()).toBe(look.theme.css);
    expect((await p.calls()).filter((c) => c.name === "theme_css")).toEqual([]);
    expect(await p.storageItem("vyk-look:props-5")).toBeNull();
    // Its own read says otherwise: the window follows it.
    const read = (await p.calls()).find((c) => c.name === "get_settings")!.id;
    await p.settle(read, ok(defaultSettings({ language: "en", ui_theme: "carbon" })));
    await expect.poll(() => p.page.title()).toBe("25% movie.mkv");
  });

  it.each([
    ["closes when the download handed over has left the list", JSON.stringify(running), false],
    ["ignores a record of another download", JSON.stringify({ ...running, id: 6 }), true],
  ])("%s", async (_, entry, listed) => {
    const p = await propertiesWindow("en", { get_download: listed ? ok(running) : fail("download not found") }, { "vyk-record:props-5": entry });
    if (listed) await expect.poll(() => p.page.title()).toBe("37% movie.mkv");
    else await expect.poll(() => p.windowCalls("close")).toEqual([["props-5"]]);
  });

  it("shows a failed load in its placeholder and stays open", async () => {
    const p = await propertiesWindow("en", { get_download: fail("the program is shutting down") });
    await expect.poll(() => p.page.locator(".props-window-empty").textContent()).toBe("the program is shutting down");
    expect(await p.windowCalls("close")).toEqual([]);
  });
});
