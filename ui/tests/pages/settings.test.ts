import { describe, expect, it } from "vitest";
import type { Settings, ThemeInfo } from "../../src/backend/types";
import { defaultSettings, snapshot } from "../support/fixtures";
import { harnessForFile, held, ok, type Harness, type PageUnderTest } from "../support/pageHarness";

const harness = harnessForFile();

const theme = (id: string, window?: ThemeInfo["window"]): ThemeInfo => ({
  id,
  name: id,
  name_fa: "",
  version: "1.0",
  author: "Veltrix",
  description: "",
  description_fa: "",
  swatch: [],
  builtin: false,
  ...(window ? { window } : {}),
});

function mainWindow(settings: Partial<Settings>, extra: Parameters<Harness["open"]>[0] = {}) {
  return harness.open({
    answers: {
      get_settings: ok(defaultSettings(settings)),
      list_downloads: ok([]),
      get_queues: ok([]),
      theme_list: ok([theme("carbon"), theme("neon")]),
      theme_css: [
        { when: { id: "carbon" }, value: ":root{--bar:red}" },
        { when: { id: "neon" }, value: ":root{--bar:lime}" },
        { when: { id: "bare" }, value: "" },
      ],
    },
    ...extra,
  });
}

async function changeSettings(p: PageUnderTest, settings: Partial<Settings>) {
  await p.setAnswer("get_settings", ok(defaultSettings(settings)));
  await p.emit("vyk://settings-changed");
}

const root = (p: PageUnderTest, name: string) => p.page.locator("html").getAttribute(name);
const themeSheet = (p: PageUnderTest) => p.page.evaluate(() => document.getElementById("vyk-theme")?.textContent ?? null);

describe("applySettings", () => {
  it("puts the chosen theme's sheet after the base sheet, and classic fetches nothing", async () => {
    const p = await mainWindow({ ui_theme: "neon" });
    await expect.poll(() => root(p, "data-ui")).toBe("neon");
    expect(await themeSheet(p)).toBe(":root{--bar:lime}");
    expect(await p.page.evaluate(() => document.head.lastElementChild?.id)).toBe("vyk-theme");
    expect(await p.page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--bar"))).toBe("lime");

    await changeSettings(p, { ui_theme: "classic" });
    await expect.poll(() => root(p, "data-ui")).toBe("classic");
    expect(await themeSheet(p)).toBe("");
    expect(await p.invoked("theme_css")).toEqual([{ id: "neon" }]);

    // Back to the cached theme: no second request.
    await changeSettings(p, { ui_theme: "neon" });
    await expect.poll(() => root(p, "data-ui")).toBe("neon");
    expect(await p.invoked("theme_css")).toEqual([{ id: "neon" }]);
  });

  it("uses carbon when no theme is chosen, and a theme without a sheet looks classic", async () => {
    const p = await mainWindow({ ui_theme: "" });
    await expect.poll(() => root(p, "data-ui")).toBe("carbon");
    await changeSettings(p, { ui_theme: "bare" });
    await expect.poll(() => root(p, "data-ui")).toBe("classic");
    expect(await p.invoked("theme_css")).toEqual([{ id: "carbon" }, { id: "bare" }]);
  });

  it("lets the last theme asked for win, whichever sheet arrives last", async () => {
    const p = await mainWindow({ ui_theme: "neon" }, {});
    await p.setAnswer("theme_css", held());
    await changeSettings(p, { ui_theme: "alpha" });
    await changeSettings(p, { ui_theme: "beta" });
    await expect.poll(async () => (await p.invoked("theme_css")).length).toBe(3);
    const [, alpha, beta] = (await p.calls()).filter((c) => c.name === "theme_css");
    await p.settle(beta.id, ok(".beta{}"));
    await expect.poll(() => root(p, "data-ui")).toBe("beta");
    await p.settle(alpha.id, ok(".alpha{}"));
    await changeSettings(p, { ui_theme: "beta", anim_speed: "fast" });
    await expect.poll(() => p.page.evaluate(() => document.documentElement.style.getPropertyValue("--m"))).toBe("0.4");
    expect(await themeSheet(p)).toBe(".beta{}");
    // The late sheet was kept: choosing alpha now needs no request.
    await changeSettings(p, { ui_theme: "alpha" });
    await expect.poll(() => themeSheet(p)).toBe(".alpha{}");
    expect((await p.invoked("theme_css")).length).toBe(3);
  });

  it("leaves the classic look when the sheet cannot be had, and asks again next time", async () => {
    const p = await mainWindow({ ui_theme: "neon" }, {});
    await p.setAnswer("theme_css", { error: "theme store unreadable" });
    await changeSettings(p, { ui_theme: "gone" });
    await expect.poll(() => root(p, "data-ui")).toBe("classic");
    await changeSettings(p, { ui_theme: "neon" });
    await changeSettings(p, { ui_theme: "gone" });
    await expect.poll(async () => (await p.invoked("theme_css")).filter((a) => (a as { id: string }).id === "gone")).toHaveLength(2);
  });

  it.each([
    ["defaults", {}, { "data-theme": "dark", "data-skin": "default", "data-motion": "on", "data-anim-speed": "normal", "data-anim-style": "scale", "data-font": "montserrat", "data-font-choice": "auto" }, "1", "/brand/1.png"],
    ["light, pills, slow, slide, system font, icon 5", { theme: "light", skin: "pill", anim_speed: "slow", anim_style: "slide", font: "system", app_icon: 5 }, { "data-theme": "light", "data-skin": "pill", "data-anim-speed": "slow", "data-anim-style": "slide", "data-font": "system", "data-font-choice": "fixed" }, "2.2", "/brand/5.png"],
    ["no animations, unknown speed, icon 9", { animations: false, anim_speed: "warp", app_icon: 9 }, { "data-motion": "off", "data-anim-speed": "warp" }, "1", "/brand/1.png"],
    ["Persian with a named font", { language: "fa", font: "montserrat", anim_speed: "", anim_style: "" }, { dir: "rtl", "data-font": "montserrat", "data-font-choice": "fixed", "data-anim-speed": "normal", "data-anim-style": "scale" }, "1", "/brand/1.png"],
  ])("writes the root attributes: %s", async (_, settings, attributes, m, icon) => {
    const p = await mainWindow(settings as Partial<Settings>);
    await expect.poll(() => p.invoked("theme_css")).toHaveLength(1);
    for (const [name, value] of Object.entries(attributes)) expect.soft(await root(p, name), name).toBe(value);
    expect(await p.page.evaluate(() => document.documentElement.style.getPropertyValue("--m"))).toBe(m);
    expect(await p.page.locator('link[rel="icon"]').getAttribute("href")).toBe(icon);
  });

  it.each([
    ["dark, neon", { theme: "dark", ui_theme: "neon" }, { theme: "dark", ui: "neon", sheet: ":root{--bar:lime}" }],
    ["light, classic", { theme: "light", ui_theme: "classic" }, { theme: "light", ui: "classic", sheet: "" }],
    ["system (light)", { theme: "system", ui_theme: "carbon" }, { theme: "light", ui: "carbon", sheet: ":root{--bar:red}" }],
  ])("has the look in place when the main window first lays its list out: %s", async (_, settings, look) => {
    const p = await harness.open({
      answers: {
        get_settings: ok(defaultSettings(settings as Partial<Settings>)),
        list_downloads: ok([snapshot({ id: 1, file_name: "a.bin" }), snapshot({ id: 2, file_name: "b.bin" })]),
        get_queues: ok([]),
        theme_list: ok([theme("carbon"), theme("neon")]),
        theme_css: [
          { when: { id: "carbon" }, value: ":root{--bar:red}" },
          { when: { id: "neon" }, value: ":root{--bar:lime}" },
        ],
      },
      colorScheme: "light",
    });
    // Loaded again with a watch on the first reading of the layout inside the window: the layout
    // the browser makes then is the window's first, and must not be made again for the look.
    await p.page.addInitScript(() => {
      const w = window as unknown as { __firstLayoutLook?: unknown };
      const read = Element.prototype.getBoundingClientRect;
      Element.prototype.getBoundingClientRect = function (this: Element) {
        if (w.__firstLayoutLook === undefined && document.getElementById("root")?.contains(this)) {
          const html = document.documentElement;
          w.__firstLayoutLook = {
            theme: html.getAttribute("data-theme"),
            ui: html.getAttribute("data-ui"),
            sheet: document.getElementById("vyk-theme")?.textContent ?? null,
          };
        }
        return read.call(this);
      };
    });
    await p.page.reload();
    await expect.poll(() => p.page.locator("table tbody tr").count()).toBe(2);
    expect(await p.page.evaluate(() => (window as unknown as { __firstLayoutLook?: unknown }).__firstLayoutLook)).toEqual(look);
  });

  it("follows the system colour scheme live while the mode is system, with one listener", async () => {
    const p = await mainWindow({ theme: "system" }, { colorScheme: "light" });
    await expect.poll(() => root(p, "data-theme")).toBe("light");
    await p.page.emulateMedia({ colorScheme: "dark" });
    await expect.poll(() => root(p, "data-theme")).toBe("dark");
    await changeSettings(p, { theme: "light" });
    await expect.poll(() => root(p, "data-theme")).toBe("light");
    await p.page.emulateMedia({ colorScheme: "dark" });
    await p.page.emulateMedia({ colorScheme: "light" });
    await p.page.emulateMedia({ colorScheme: "dark" });
    expect(await root(p, "data-theme")).toBe("light");
  });
});

describe("fitting the main window to its theme", () => {
  it("only grows to a theme's minimum at first, and takes a newly chosen theme's size", async () => {
    const big = { width: 1280, height: 720, min_width: 1000, min_height: 600 };
    const p = await harness.open({
      windows: { main: { width: 900, height: 650, scaleFactor: 1 } },
      answers: {
        get_settings: ok(defaultSettings({ ui_theme: "carbon" })),
        list_downloads: ok([]),
        get_queues: ok([]),
        theme_list: ok([theme("carbon"), theme("neon", big)]),
        theme_css: ok(""),
      },
    });
    await expect.poll(() => p.windowCalls("setMinSize")).toEqual([["main", { width: 860, height: 540 }]]);
    expect(await p.windowCalls("setSize")).toEqual([]);
    await changeSettings(p, { ui_theme: "neon" });
    await expect.poll(() => p.windowCalls("center")).toEqual([["main"]]);
    expect(await p.windowCalls("setSize")).toEqual([["main", { width: 1280, height: 720 }]]);
    await changeSettings(p, { ui_theme: "carbon" });
    await expect.poll(() => p.windowCalls("setSize")).toEqual([
      ["main", { width: 1280, height: 720 }],
      ["main", { width: 1163, height: 641 }],
    ]);
  });
});
