// Theme style sheets, fetched from the native side and kept per page. The sheet goes into the style
// element "vyk-theme" after the base sheet, always as text content, never as markup.

export const THEME_STYLE_ID = "vyk-theme";

// `onApplied` runs after each sheet has been put in place (the page's look may have changed).
export function createThemeSheets(fetchCss: (id: string) => Promise<string>, onApplied: () => void = () => {}) {
  // Every reply is cached, the empty text included; failures are not, so a later call asks again.
  const cache = new Map<string, string>();
  // Fetches under way: a sheet asked for again before its reply came is not fetched twice.
  const loading = new Map<string, Promise<string>>();
  // Numbers the calls of applyThemeCss: only the latest call may change the page, whichever reply
  // arrives last.
  let requests = 0;
  // Settled when the first sheet is in place: until then the page does not show its look.
  let firstApplied: () => void = () => {};
  const applied = new Promise<void>((resolve) => (firstApplied = resolve));

  function finish(call: number, id: string, text: string): void {
    if (call !== requests) return;
    let style = document.getElementById(THEME_STYLE_ID);
    if (!style) {
      style = document.createElement("style");
      style.id = THEME_STYLE_ID;
      document.head.appendChild(style);
    }
    if (style.textContent !== text) style.textContent = text;
    document.documentElement.setAttribute("data-ui", text ? id : "classic");
    firstApplied();
    onApplied();
  }

  function applyThemeCss(id: string): void {
    requests += 1;
    const call = requests;
    const cached = cache.get(id);
    if (cached !== undefined) return finish(call, id, cached);
    // The classic look is the base sheet alone: nothing to ask for.
    if (id === "classic") return finish(call, id, "");
    load(id).then(
      (sheet) => finish(call, id, sheet),
      () => finish(call, id, ""),
    );
  }

  function load(id: string): Promise<string> {
    let sheet = loading.get(id);
    if (!sheet) {
      sheet = fetchCss(id)
        .then((text) => {
          const css = typeof text === "string" ? text : "";
          cache.set(id, css);
          return css;
        })
        .finally(() => loading.delete(id));
      loading.set(id, sheet);
    }
    return sheet;
  }

  // Fetches a sheet into the cache without putting it in place: a later applyThemeCss of it then
  // takes effect at once, or waits for this fetch instead of starting another.
  // Settles once the sheet is in the cache (or its fetch failed).
  function prefetchThemeCss(id: string): Promise<void> {
    if (id === "classic" || cache.has(id)) return Promise.resolve();
    return load(id).then(
      () => undefined,
      () => undefined,
    );
  }

  function forgetThemeCss(id: string): void {
    cache.delete(id);
  }

  // The sheet of `id` as this page has it, if it has it.
  function cachedThemeCss(id: string): string | undefined {
    return id === "classic" ? "" : cache.get(id);
  }

  // Takes a sheet another window had, so that applying it asks for nothing.
  function seedThemeCss(id: string, css: string): void {
    if (id !== "classic" && !cache.has(id)) cache.set(id, css);
  }

  return { applyThemeCss, forgetThemeCss, prefetchThemeCss, cachedThemeCss, seedThemeCss, applied };
}
