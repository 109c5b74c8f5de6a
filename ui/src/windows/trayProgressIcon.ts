// The Properties window's tray icon: a progress ring with a download arrow on a dark rounded
// square, 32 by 32 RGBA pixels, row by row.
// A window in the tray draws it again at every percent, so the canvas is made once and kept.
let canvas: HTMLCanvasElement | undefined;

export function trayProgressIcon(percent: number): number[] {
  const size = 32;
  if (!canvas) {
    canvas = document.createElement("canvas");
    canvas.width = size;
    canvas.height = size;
  }
  const ctx = canvas.getContext("2d", { willReadFrequently: true });
  if (!ctx) return new Array<number>(size * size * 4).fill(0);
  ctx.clearRect(0, 0, size, size);

  const r = 7;
  ctx.beginPath();
  ctx.moveTo(r, 0);
  ctx.arcTo(size, 0, size, size, r);
  ctx.arcTo(size, size, 0, size, r);
  ctx.arcTo(0, size, 0, 0, r);
  ctx.arcTo(0, 0, size, 0, r);
  ctx.closePath();
  ctx.fillStyle = "#0b1022";
  ctx.fill();

  ctx.lineWidth = 3.2;
  ctx.beginPath();
  ctx.arc(16, 16, 12, 0, Math.PI * 2);
  ctx.strokeStyle = "rgba(255,255,255,0.16)";
  ctx.stroke();

  const share = Math.max(2, percent) / 100;
  const gradient = ctx.createLinearGradient(0, 0, 32, 32);
  gradient.addColorStop(0, "#22e4f0");
  gradient.addColorStop(1, "#8b5cff");
  ctx.beginPath();
  ctx.arc(16, 16, 12, -Math.PI / 2, -Math.PI / 2 + share * Math.PI * 2);
  ctx.lineCap = "round";
  ctx.strokeStyle = gradient;
  ctx.stroke();

  ctx.beginPath();
  const arrow: [number, number][] = [
    [13.6, 8],
    [18.4, 8],
    [18.4, 15],
    [22, 15],
    [16, 22.5],
    [10, 15],
    [13.6, 15],
  ];
  arrow.forEach(([x, y], i) => (i === 0 ? ctx.moveTo(x, y) : ctx.lineTo(x, y)));
  ctx.closePath();
  ctx.fillStyle = "#2ff0f5";
  ctx.fill();

  // The bridge takes plain numbers: copied by index into an array made at its length, rather than
  // through Array.from's iteration of the typed array.
  const pixels = ctx.getImageData(0, 0, size, size).data;
  const rgba = new Array<number>(pixels.length);
  for (let i = 0; i < pixels.length; i++) rgba[i] = pixels[i];
  return rgba;
}
