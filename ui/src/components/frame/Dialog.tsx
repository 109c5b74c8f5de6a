import { IconX } from "@tabler/icons-react";
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type PointerEvent, type ReactNode, type RefObject } from "react";
import { backend } from "../../backend";
import { translate } from "../../i18n";
import { pushBackHandler } from "./backStack";
import { dragRegion } from "./dragRegion";
import { useFrameMode, type FrameMode } from "./frameMode";
import { keepToastRoom } from "./toastRoom";

export interface DialogProps {
  title: ReactNode;
  onClose: () => void;
  children?: ReactNode;
  footer?: ReactNode;
  wide?: boolean;
  frame?: FrameMode;
}

// The frame every dialog view draws itself in: filling a window of its own ("window") or as an
// overlay inside the window that shows it.
export function Dialog(props: DialogProps) {
  const mode = useFrameMode(props.frame);
  return mode === "window" ? <WindowFrame {...props} /> : <OverlayFrame {...props} />;
}

function ignore(): void {}

// Escape closes a dialog unless something inside it already used the key.
function useEscape(onEscape: () => void, enabled = true): void {
  const latest = useRef(onEscape);
  latest.current = onEscape;
  useEffect(() => {
    if (!enabled) return undefined;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape" && !event.defaultPrevented) latest.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [enabled]);
}

const CONTROLS =
  'button:not(:disabled), input:not(:disabled):not([type="hidden"]), select:not(:disabled), textarea:not(:disabled), a[href], [tabindex]:not([tabindex="-1"])';

// A dialog opens with the keyboard on it: on the control its view focused itself (a field, or
// the default button), else on the first control of its body, else on its footer's main button,
// so that Return and Tab start from the dialog, not from nowhere. The frame's own buttons (close,
// minimize) are no place to start.
function useOpeningFocus(dialog: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    const frame = dialog.current;
    if (!frame || frame.contains(document.activeElement)) return;
    const controls = [...frame.querySelectorAll<HTMLElement>(CONTROLS)].filter(
      (c) => !c.closest("header") && c.getClientRects().length > 0,
    );
    const inFooter = (c: HTMLElement) => c.closest("footer") !== null;
    const first =
      controls.find((c) => !inFooter(c)) ??
      controls.find((c) => inFooter(c) && c.classList.contains("primary")) ??
      controls.filter(inFooter).at(-1);
    first?.focus();
  }, [dialog]);
}

function WindowFrame({ title, onClose, children, footer }: DialogProps) {
  useEscape(onClose);
  const frameRef = useRef<HTMLDivElement>(null);
  useOpeningFocus(frameRef);
  // A Properties window sends itself to the tray instead of minimizing: it cancels this event.
  const minimize = () => {
    const proceed = window.dispatchEvent(new Event("vyk:minimize", { cancelable: true }));
    if (proceed) backend.window.minimize().catch(ignore);
  };
  return (
    <div className="dialog window-frame" role="dialog" ref={frameRef}>
      <header {...dragRegion}>
        <div className="dialog-title" {...dragRegion}>
          {title}
        </div>
        <div className="wc">
          <button type="button" className="wc-btn wc-min" aria-label={translate("minimize")} title={translate("minimize")} onClick={minimize}>
            <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
              <path d="M0 5.5h10" stroke="currentColor" strokeWidth="1" fill="none" />
            </svg>
          </button>
          <button
            type="button"
            className="wc-btn wc-max"
            aria-label={translate("maximize")}
            title={translate("maximize")}
            onClick={() => backend.window.toggleMaximize().catch(ignore)}
          >
            <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
              <rect x="0.5" y="0.5" width="9" height="9" stroke="currentColor" strokeWidth="1" fill="none" />
            </svg>
          </button>
          <button type="button" className="wc-btn wc-close" aria-label={translate("close")} title={translate("close")} onClick={onClose}>
            <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
              <path d="M0 0l10 10M10 0L0 10" stroke="currentColor" strokeWidth="1.1" fill="none" />
            </svg>
          </button>
        </div>
      </header>
      {children}
      {footer !== undefined && <footer>{footer}</footer>}
    </div>
  );
}

// The close delay lets the closing animation play: 150 ms scaled by `--m`, none when motion is
// off or the system asks for reduced motion.
function closeDelay(): number {
  const root = document.documentElement;
  if (root.getAttribute("data-motion") === "off") return 0;
  if (window.matchMedia("(prefers-reduced-motion: reduce)").matches) return 0;
  const m = parseFloat(getComputedStyle(root).getPropertyValue("--m"));
  return Math.round(150 * (Number.isFinite(m) ? m : 1));
}

// Overlay dialogs stack; Escape belongs to the topmost one.
const openOverlays: object[] = [];

interface Drag {
  pointerId: number;
  startX: number;
  startY: number;
  from: { x: number; y: number };
  // The untranslated dialog's box.
  left: number;
  top: number;
  width: number;
}

function OverlayFrame({ title, onClose, children, footer, wide }: DialogProps) {
  const [closing, setClosing] = useState(false);
  const [offset, setOffset] = useState({ x: 0, y: 0 });
  const pending = useRef(false);
  const overlayRef = useRef<HTMLDivElement>(null);
  const dialogRef = useRef<HTMLDivElement>(null);
  const drag = useRef<Drag | null>(null);
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;
  const [token] = useState(() => ({}));

  // A second request while one is pending does nothing.
  const requestClose = useCallback(() => {
    if (pending.current) return;
    pending.current = true;
    const delay = closeDelay();
    if (delay <= 0) {
      onCloseRef.current();
      return;
    }
    setClosing(true);
    setTimeout(() => onCloseRef.current(), delay);
  }, []);

  useEffect(() => {
    openOverlays.push(token);
    const pop = pushBackHandler(requestClose);
    return () => {
      pop();
      openOverlays.splice(openOverlays.indexOf(token), 1);
    };
  }, [requestClose, token]);

  useEscape(() => {
    if (openOverlays[openOverlays.length - 1] === token) requestClose();
  });
  useOpeningFocus(dialogRef);

  // Before the first paint, so that the dialog never shows under the notices.
  useLayoutEffect(() => keepToastRoom(overlayRef.current!), []);

  const onPointerDown = (event: PointerEvent<HTMLElement>) => {
    if (event.button !== 0 || window.innerWidth <= 760) return;
    if (event.target instanceof Element && event.target.closest("button")) return;
    const dialog = dialogRef.current;
    if (!dialog) return;
    const box = dialog.getBoundingClientRect();
    drag.current = {
      pointerId: event.pointerId,
      startX: event.clientX,
      startY: event.clientY,
      from: offset,
      left: box.left - offset.x,
      top: box.top - offset.y,
      width: box.width,
    };
    event.currentTarget.setPointerCapture(event.pointerId);
  };

  // At least 60 px stay visible at either side, the top never leaves the viewport and at least
  // 48 px remain above the bottom.
  const onPointerMove = (event: PointerEvent<HTMLElement>) => {
    const d = drag.current;
    if (!d || d.pointerId !== event.pointerId) return;
    const x = d.from.x + event.clientX - d.startX;
    const y = d.from.y + event.clientY - d.startY;
    setOffset({
      x: Math.min(Math.max(x, 60 - d.width - d.left), window.innerWidth - 60 - d.left),
      y: Math.min(Math.max(y, -d.top), window.innerHeight - 48 - d.top),
    });
  };

  const endDrag = (event: PointerEvent<HTMLElement>) => {
    if (drag.current?.pointerId === event.pointerId) drag.current = null;
  };

  return (
    <div
      ref={overlayRef}
      className={closing ? "overlay closing" : "overlay"}
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) requestClose();
      }}
    >
      <div
        ref={dialogRef}
        className={wide ? "dialog wide" : "dialog"}
        role="dialog"
        aria-modal="true"
        style={offset.x || offset.y ? { translate: `${offset.x}px ${offset.y}px` } : undefined}
      >
        <header
          className="drag-handle"
          onPointerDown={onPointerDown}
          onPointerMove={onPointerMove}
          onPointerUp={endDrag}
          onPointerCancel={endDrag}
        >
          <div className="dialog-title">{title}</div>
          <button type="button" className="dlg-close" aria-label={translate("close")} title={translate("close")} onClick={requestClose}>
            <IconX size={18} stroke={1.75} />
          </button>
        </header>
        {children}
        {footer !== undefined && <footer>{footer}</footer>}
      </div>
    </div>
  );
}
