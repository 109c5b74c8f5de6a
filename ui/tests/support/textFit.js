// Which texts of the page do not fit their box: one expression, run as it stands in Chromium by the
// page tests and in the real program's WebKit by its window tests, so both measure with the same
// rule. Its value is a list of { text, where, cut } (cut: how many pixels are hidden, or "wraps").
//
// Every text that is drawn is looked at. A text is cut when a part of it lies beyond the start or
// the end of an ancestor that clips (overflow other than visible: a cell, a label that ends in an
// ellipsis, a scrolled list), and wrapped when it runs over more than one line (a badge broken in
// two, whose second line the row hides). Only file names, hosts, a folder's path and the error
// texts of servers may end in an ellipsis (their whole text is in their tooltip), so those are
// left out; and only the sidebar's names, the table's headers and status labels and the Options
// sections' descriptions may run over more lines, each of which must then be whole: a line that an
// ancestor's box hides below or above it is cut too.
(() => {
  const MAY_BE_CUT = [".name-cell .n", ".name-cell .host", ".status .lbl.err .sub", ".disk-path"].join(",");
  // A category's or a queue's name longer than the sidebar's line breaks onto more lines; a header
  // or a status label in a column narrower than its text, onto a second one.
  const MAY_WRAP = [".nav-item .grow", ".table thead th", ".status .lbl", ".opt-nav-desc"].join(",");
  // Rounding of the layout: a text that overhangs by less is not seen cut.
  const SLACK = 0.5;

  function where(element) {
    const parts = [];
    for (let e = element; e && e !== document.body && parts.length < 4; e = e.parentElement) {
      const classes = [...e.classList].slice(0, 2).join(".");
      parts.unshift(e.tagName.toLowerCase() + (classes ? `.${classes}` : ""));
    }
    return parts.join(" > ");
  }

  function lines(rects) {
    const sorted = [...rects].sort((a, b) => a.top - b.top);
    let count = 0;
    let bottom = -Infinity;
    for (const r of sorted) {
      if (r.top >= bottom - 1) count += 1;
      bottom = Math.max(bottom, r.bottom);
    }
    return count;
  }

  const found = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.textContent.trim();
    const element = node.parentElement;
    if (!text || !element || element.closest(MAY_BE_CUT)) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    const rects = [...range.getClientRects()].filter((r) => r.width > 0 && r.height > 0);
    if (rects.length === 0) continue;
    const style = getComputedStyle(element);
    if (style.visibility !== "visible" || Number(style.opacity) === 0) continue;
    const box = {
      left: Math.min(...rects.map((r) => r.left)),
      right: Math.max(...rects.map((r) => r.right)),
      top: Math.min(...rects.map((r) => r.top)),
      bottom: Math.max(...rects.map((r) => r.bottom)),
    };
    const wraps = lines(rects) > 1;
    if (wraps && !element.closest(MAY_WRAP)) {
      found.push({ text, where: where(element), cut: "wraps" });
      continue;
    }
    // Against the clipping box's content, not its padding: an ellipsis takes the place of what
    // runs past the content's edge even where the padding would still show it.
    let cut = 0;
    // The lines of a text that wraps are looked at against the boxes that hide what runs past them
    // below or above, up to the first box that scrolls (which shows them when scrolled).
    let lineBoxes = wraps;
    for (let e = element; e && e !== document.documentElement; e = e.parentElement) {
      const s = getComputedStyle(e);
      if (s.overflowX === "visible") continue;
      const r = e.getBoundingClientRect();
      const left = r.left + e.clientLeft + parseFloat(s.paddingLeft);
      const right = r.left + e.clientLeft + e.clientWidth - parseFloat(s.paddingRight);
      cut = Math.max(cut, left - box.left, box.right - right);
      if (s.overflowY === "auto" || s.overflowY === "scroll") lineBoxes = false;
      if (lineBoxes) {
        const top = r.top + e.clientTop + parseFloat(s.paddingTop);
        const bottom = r.top + e.clientTop + e.clientHeight - parseFloat(s.paddingBottom);
        cut = Math.max(cut, top - box.top, box.bottom - bottom);
      }
    }
    if (cut > SLACK) found.push({ text, where: where(element), cut: Math.round(cut * 10) / 10 });
  }
  return found;
})();
