// Draws the sign-in logos of the four editions into public/branding/<edition>/, in the formats and pixel sizes the
// edition table names. The artwork is plain vector drawing rendered by Debian's Chromium (through playwright-core)
// and converted by ImageMagick; run it again after changing a drawing:
//
//   node scripts/draw-branding.mjs
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
const out = path.join(here, "..", "public", "branding");
const font = "font-family='DejaVu Sans, Arial, sans-serif'";

// A hexagon nut with a bolt end in its middle: the HALVANE emblem.
function halvane(ink, accent, background) {
  const w = 1200;
  const h = background ? 453 : 454;
  return {
    w,
    h,
    svg: `<svg xmlns='http://www.w3.org/2000/svg' width='${w}' height='${h}' viewBox='0 0 ${w} ${h}'>
      ${background ? `<rect width='${w}' height='${h}' fill='${background}'/>` : ""}
      <g transform='translate(230 227)'>
        <polygon points='0,-150 130,-75 130,75 0,150 -130,75 -130,-75' fill='none' stroke='${accent}' stroke-width='26'/>
        <circle r='62' fill='${accent}'/>
        <rect x='-12' y='-44' width='24' height='88' rx='6' fill='${background ?? "#101418"}' transform='rotate(45)'/>
      </g>
      <text x='420' y='250' ${font} font-size='128' font-weight='bold' letter-spacing='6' fill='${ink}'>HALVANE</text>
      <rect x='424' y='282' width='680' height='8' fill='${accent}'/>
      <text x='424' y='350' ${font} font-size='40' letter-spacing='9' fill='${ink}'>BOLTING TECHNOLOGY</text>
    </svg>`,
  };
}

// A blue arc around a grey wordmark: in a dark colour scheme the grey turns white and the blue stays.
function ostrel() {
  const w = 1691;
  const h = 930;
  return {
    w,
    h,
    svg: `<svg xmlns='http://www.w3.org/2000/svg' width='${w}' height='${h}' viewBox='0 0 ${w} ${h}'>
      <g transform='translate(845 330)'>
        <path d='M -230 60 A 240 240 0 1 1 230 60' fill='none' stroke='#1e64d2' stroke-width='56' stroke-linecap='round'/>
        <path d='M -120 40 L 0 -110 L 120 40 Z' fill='#1e64d2'/>
        <circle cy='60' r='44' fill='#434141'/>
      </g>
      <text x='845' y='760' text-anchor='middle' ${font} font-size='210' font-weight='bold' letter-spacing='24' fill='#434141'>OSTREL</text>
    </svg>`,
  };
}

// A torque arc with an arrow head beside the IRZA wordmark and the TOLVAN line.
function irza(ink, accent, background) {
  const w = 1200;
  const h = 513;
  return {
    w,
    h,
    svg: `<svg xmlns='http://www.w3.org/2000/svg' width='${w}' height='${h}' viewBox='0 0 ${w} ${h}'>
      <rect width='${w}' height='${h}' fill='${background}'/>
      <g transform='translate(250 256)'>
        <path d='M -150 0 A 150 150 0 1 1 0 150' fill='none' stroke='${accent}' stroke-width='34'/>
        <path d='M -40 150 L 30 105 L 30 195 Z' fill='${accent}'/>
        <rect x='-18' y='-95' width='36' height='190' fill='${ink}'/>
      </g>
      <text x='470' y='265' ${font} font-size='190' font-weight='bold' letter-spacing='6' fill='${ink}'>IRZA</text>
      <text x='476' y='365' ${font} font-size='78' letter-spacing='30' fill='${accent}'>TOLVAN</text>
    </svg>`,
  };
}

// Three chevrons leading a wide wordmark.
function yarrel(ink, accent, background, w, h) {
  return {
    w,
    h,
    svg: `<svg xmlns='http://www.w3.org/2000/svg' width='${w}' height='${h}' viewBox='0 0 1853 333' preserveAspectRatio='none'>
      ${background ? `<rect width='1853' height='333' fill='${background}'/>` : ""}
      <g fill='${accent}'>
        <path d='M 40 40 L 130 40 L 230 166 L 130 293 L 40 293 L 140 166 Z'/>
        <path d='M 190 40 L 280 40 L 380 166 L 280 293 L 190 293 L 290 166 Z' opacity='.75'/>
        <path d='M 340 40 L 430 40 L 530 166 L 430 293 L 340 293 L 440 166 Z' opacity='.5'/>
      </g>
      <text x='600' y='245' ${font} font-size='230' font-weight='bold' letter-spacing='40' fill='${ink}'>YARREL</text>
    </svg>`,
  };
}

const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--force-color-profile=srgb"],
});
const page = await browser.newPage({ deviceScaleFactor: 1 });
const work = mkdtempSync(path.join(tmpdir(), "kestrane-branding-"));

async function render({ w, h, svg }) {
  await page.setViewportSize({ width: w, height: h });
  await page.setContent(`<html><body style='margin:0;background:transparent'>${svg}</body></html>`);
  const file = path.join(work, `${w}x${h}-${Math.random().toString(16).slice(2)}.png`);
  await page.screenshot({ path: file, clip: { x: 0, y: 0, width: w, height: h }, omitBackground: true });
  return file;
}

function convert(input, args, target) {
  execFileSync("convert", [input, ...args, target]);
}

const at = (...parts) => path.join(out, ...parts);

convert(await render(halvane("#f2f4f7", "#3aa0ff")), ["-quality", "90", "-define", "webp:alpha-quality=100"],
  at("halvane", "halvane-logo-dark.webp"));
convert(await render(halvane("#1c2430", "#0059b3", "#f5f5f7")), ["-alpha", "off", "-quality", "90"],
  at("halvane", "halvane-logo-light.webp"));

// The ostrel logo: one PNG raster inside an SVG whose own style recolours it for a dark colour scheme.
const ostrelPng = await render(ostrel());
const ostrelData = readFileSync(ostrelPng).toString("base64");
writeFileSync(
  at("ostrel", "ostrel-logo.svg"),
  `<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="1691" height="930" viewBox="0 0 1691 930">
<style>@media (prefers-color-scheme: dark) { #artwork { filter: url(#dark-scheme); } }</style>
<defs>
<filter id="dark-scheme" x="0" y="0" width="100%" height="100%" color-interpolation-filters="sRGB">
<feColorMatrix in="SourceGraphic" type="matrix" values="0 0 0 0 0  0 0 0 0 0  0 0 0 0 0  -255 0 255 0 0" result="blue"/>
<feComposite in="SourceGraphic" in2="blue" operator="in" result="blueParts"/>
<feFlood flood-color="#ffffff" result="white"/>
<feComposite in="white" in2="SourceAlpha" operator="in" result="whiteAll"/>
<feComposite in="whiteAll" in2="blue" operator="out" result="otherParts"/>
<feMerge><feMergeNode in="otherParts"/><feMergeNode in="blueParts"/></feMerge>
</filter>
</defs>
<image id="artwork" width="1691" height="930" xlink:href="data:image/png;base64,${ostrelData}"/>
</svg>
`,
);

convert(await render(irza("#eef1f4", "#ff5a4f", "#15181d")), ["-quality", "88"], at("irza", "irza-tolvan-dark.jpg"));
convert(await render(irza("#1b1f24", "#c62828", "#f5f5f7")), ["-alpha", "off", "-colors", "64"],
  "PNG8:" + at("irza", "irza-tolvan-light.png"));

convert(await render(yarrel("#ffffff", "#ff9f1a", undefined, 1853, 333)), [], "PNG32:" + at("yarrel", "yarrel-logo-dark.png"));
convert(await render(yarrel("#20242a", "#e07b00", "#f5f5f7", 1232, 222)), ["-alpha", "off", "-quality", "88"],
  at("yarrel", "yarrel-logo-light.jpg"));

await browser.close();
rmSync(work, { recursive: true, force: true });
