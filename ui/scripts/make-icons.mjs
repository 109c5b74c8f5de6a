// Draws the eight application icons (public/brand/1.png to 8.png, 256 by 256 RGBA) and the logo
// (public/logo.png and public/logo.svg). The images are committed; run this only to change them:
//   node scripts/make-icons.mjs
// Shapes are signed distances sampled 4 by 4 per pixel, so edges are smooth without any library.
import { writeFileSync } from "node:fs";
import { deflateSync } from "node:zlib";

const SIZE = 256;

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "ascii");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

function encodePng(size, rgba) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header[8] = 8; // bit depth
  header[9] = 6; // RGBA
  const raw = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y++) {
    raw[y * (size * 4 + 1)] = 0;
    rgba.copy(raw, y * (size * 4 + 1) + 1, y * size * 4, (y + 1) * size * 4);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(raw, { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

const hex = (h) => [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16));
const mix = (a, b, t) => a.map((v, i) => v + (b[i] - v) * t);

// Signed distances in icon units (0..256); negative inside.
const roundRect = (x, y, half, r) => {
  const qx = Math.abs(x - 128) - half + r;
  const qy = Math.abs(y - 128) - half + r;
  return Math.hypot(Math.max(qx, 0), Math.max(qy, 0)) + Math.min(Math.max(qx, qy), 0) - r;
};
const circle = (x, y, cx, cy, r) => Math.hypot(x - cx, y - cy) - r;
const capsule = (x, y, ax, ay, bx, by, r) => {
  const px = x - ax, py = y - ay, dx = bx - ax, dy = by - ay;
  const t = Math.max(0, Math.min(1, (px * dx + py * dy) / (dx * dx + dy * dy)));
  return Math.hypot(px - dx * t, py - dy * t) - r;
};
const inPolygon = (x, y, points) => {
  let inside = false;
  for (let i = 0, j = points.length - 1; i < points.length; j = i++) {
    const [xi, yi] = points[i];
    const [xj, yj] = points[j];
    if (yi > y !== yj > y && x < ((xj - xi) * (y - yi)) / (yj - yi) + xi) inside = !inside;
  }
  return inside;
};

// The download arrow over a tray line, shared by every icon.
const arrow = [
  [110, 54], [146, 54], [146, 122], [180, 122], [128, 178], [76, 122], [110, 122],
];
const mark = (x, y) => inPolygon(x, y, arrow) || capsule(x, y, 74, 206, 182, 206, 10) <= 0;

const variants = [
  { shape: "square", from: "#209996", to: "#a556f7", ink: "#ffffff" },
  { shape: "square", from: "#16161e", to: "#2c2f36", ink: "#22e4f0", ring: "#a556f7" },
  { shape: "square", from: "#ffffff", to: "#e4e6ec", ink: "#209996", ring: "#a556f7" },
  { shape: "square", from: "#f7971e", to: "#e7577e", ink: "#ffffff" },
  { shape: "square", from: "#3868fc", to: "#22e4f0", ink: "#ffffff" },
  { shape: "square", from: "#1f9a94", to: "#6bc05d", ink: "#ffffff" },
  { shape: "circle", from: "#8b5cff", to: "#e7577e", ink: "#ffffff" },
  { shape: "square", from: "#3a3b44", to: "#1b1c1e", ink: "#fdfdfd" },
];

function draw(v, size) {
  const rgba = Buffer.alloc(size * size * 4);
  const from = hex(v.from), to = hex(v.to), ink = hex(v.ink), ring = v.ring ? hex(v.ring) : null;
  const n = 4;
  const scale = 256 / size;
  for (let py = 0; py < size; py++) {
    for (let px = 0; px < size; px++) {
      let r = 0, g = 0, b = 0, a = 0;
      for (let sy = 0; sy < n; sy++) {
        for (let sx = 0; sx < n; sx++) {
          const x = (px + (sx + 0.5) / n) * scale;
          const y = (py + (sy + 0.5) / n) * scale;
          const body = v.shape === "circle" ? circle(x, y, 128, 128, 120) : roundRect(x, y, 120, 56);
          if (body > 0) continue;
          let c = mix(from, to, Math.min(1, Math.max(0, (x + y) / 512)));
          if (ring && Math.abs(circle(x, y, 128, 128, 108)) <= 4) c = mix(ink, ring, (x + y) / 512);
          if (mark(x, y)) c = ring ? mix(ink, ring, y / 256) : ink;
          r += c[0]; g += c[1]; b += c[2]; a += 255;
        }
      }
      const count = n * n;
      const i = (py * size + px) * 4;
      const cover = a / 255;
      rgba[i] = cover ? Math.round(r / cover) : 0;
      rgba[i + 1] = cover ? Math.round(g / cover) : 0;
      rgba[i + 2] = cover ? Math.round(b / cover) : 0;
      rgba[i + 3] = Math.round(a / count);
    }
  }
  return rgba;
}

variants.forEach((v, i) => writeFileSync(new URL(`../public/brand/${i + 1}.png`, import.meta.url), encodePng(SIZE, draw(v, SIZE))));
writeFileSync(new URL("../public/logo.png", import.meta.url), encodePng(128, draw(variants[0], 128)));
writeFileSync(
  new URL("../public/logo.svg", import.meta.url),
  `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 256 256">
<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#209996"/><stop offset="1" stop-color="#a556f7"/></linearGradient></defs>
<rect x="8" y="8" width="240" height="240" rx="56" fill="url(#g)"/>
<path d="M110 54h36v68h34l-52 56-52-56h34z" fill="#fff"/>
<path d="M74 206h108" stroke="#fff" stroke-width="20" stroke-linecap="round"/>
</svg>
`,
);
