// The editor as a new user runs it, end to end, with a screenshot after each step:
// `copperline edit --no-open` in a fresh folder (the built-in demo into copperline-demo/),
// then in each browser (Chromium, Firefox ESR; headful, a 1400 x 900 window): the scroller 1
// text typed, a new logo and a new tune dropped on their fields, an effect's block dragged
// on the timeline, Ctrl+S, the four release buttons, and the baked web page opened. Then on
// disk: the manifest differs from the unpacked one in the edited values only, and `build`
// of it gives release/demo.img byte for byte.
//   xvfb-run -s "-screen 0 1600x1000x24" node tools/editor-walkthrough.mjs build/release OUTDIR
// Writes OUTDIR/<browser>-NN-<step>.png and prints one line a step; exits 1 on a failed check.
import {execFileSync, spawn} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import zlib from 'node:zlib';
import {loadPuppeteer} from '../tests/web/browsers.mjs';

const [buildDir, outDir] = process.argv.slice(2);
if (!buildDir || !outDir) {
  console.error('usage: node tools/editor-walkthrough.mjs BUILD_DIR OUTDIR');
  process.exit(2);
}
const bin = path.resolve(buildDir, 'copperline');
const out = path.resolve(outDir);
fs.mkdirSync(out, {recursive: true});
const puppeteer = loadPuppeteer();
if (!puppeteer) { console.error('no puppeteer-core in web/node_modules'); process.exit(2); }
if (!process.env.DISPLAY) { console.error('no DISPLAY: run it inside xvfb-run'); process.exit(2); }

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
let failed = 0;
const check = (ok, what) => { console.log((ok ? 'ok   ' : 'FAIL ') + what); if (!ok) failed++; };

// ---------------------------------------------------------------------------
// The new logo: a PNG written here (RGB, 600 x 120 as the demo's own), "NEW LOGO"
// in block letters over a gradient.
// ---------------------------------------------------------------------------
const crcTable = Array.from({length: 256}, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc32 = (b) => { let c = ~0; for (const x of b) c = crcTable[(c ^ x) & 255] ^ (c >>> 8); return ~c >>> 0; };
function png(w, h, rgbAt) {
  const raw = Buffer.alloc((w * 3 + 1) * h);
  for (let y = 0; y < h; ++y)
    for (let x = 0; x < w; ++x) {
      const [r, g, b] = rgbAt(x, y);
      raw.set([r, g, b], y * (w * 3 + 1) + 1 + x * 3);
    }
  const chunk = (type, data) => {
    const len = Buffer.alloc(4); len.writeUInt32BE(data.length);
    const td = Buffer.concat([Buffer.from(type), data]);
    const crc = Buffer.alloc(4); crc.writeUInt32BE(crc32(td));
    return Buffer.concat([len, td, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0); ihdr.writeUInt32BE(h, 4); ihdr.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4E, 0x47, 13, 10, 26, 10]), chunk('IHDR', ihdr),
                        chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}
const GLYPHS = {  // 5 x 7
  N: ['10001', '11001', '10101', '10011', '10001', '10001', '10001'],
  E: ['11111', '10000', '11110', '10000', '10000', '10000', '11111'],
  W: ['10001', '10001', '10001', '10101', '10101', '11011', '10001'],
  L: ['10000', '10000', '10000', '10000', '10000', '10000', '11111'],
  O: ['01110', '10001', '10001', '10001', '10001', '10001', '01110'],
  G: ['01110', '10001', '10000', '10111', '10001', '10001', '01110'],
  ' ': ['00000', '00000', '00000', '00000', '00000', '00000', '00000'],
};
function logoPng() {
  const text = 'NEW LOGO', cell = 12, x0 = 60, y0 = 18;
  const ink = (x, y) => {
    const gx = Math.floor((x - x0) / cell), gy = Math.floor((y - y0) / cell);
    if (gx < 0 || gy < 0 || gy >= 7) return false;
    const ch = text[Math.floor(gx / 6)], col = gx % 6;
    return ch !== undefined && col < 5 && GLYPHS[ch][gy][col] === '1';
  };
  return png(600, 120, (x, y) => ink(x, y) ? [255, 240 - y, 40 + x / 5] : [20 + x / 8, 10, 60 + y]);
}

// ---------------------------------------------------------------------------
// The browsers, headful.
// ---------------------------------------------------------------------------
const onPath = (names) => {
  for (const n of names)
    for (const d of (process.env.PATH || '').split(':')) {
      const p = path.join(d || '.', n);
      try { fs.accessSync(p, fs.constants.X_OK); return p; } catch {}
    }
  return null;
};
const BROWSERS = [];
const chromium = onPath([process.env.CHROMIUM || 'chromium', 'chromium-browser']);
if (chromium) BROWSERS.push({name: 'chromium', launch: () => puppeteer.launch({
  executablePath: chromium, headless: false, defaultViewport: null,
  args: ['--window-size=1400,900', '--window-position=0,0', '--no-first-run', '--disable-gpu',
         '--disable-background-networking', '--disable-component-update', '--disable-sync', '--mute-audio',
         '--password-store=basic', ...(process.getuid?.() === 0 ? ['--no-sandbox'] : [])],
})});
const firefox = onPath([process.env.FIREFOX || 'firefox-esr', 'firefox']);
if (firefox) BROWSERS.push({name: 'firefox', launch: () => puppeteer.launch({
  browser: 'firefox', executablePath: firefox, headless: false, defaultViewport: null,
  args: ['--width=1400', '--height=900'],
  extraPrefsFirefox: {'media.volume_scale': '0.0', 'media.cubeb.force_null_context': true,
                      'network.proxy.type': 0, 'app.update.enabled': false, 'media.autoplay.default': 0},
})});
if (!BROWSERS.length) { console.error('no browser'); process.exit(2); }

async function serve(cwd) {
  const child = spawn(bin, ['edit', '--no-open'], {cwd, stdio: ['ignore', 'pipe', 'pipe']});
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const line = await new Promise((ok) => {
    readline.createInterface({input: child.stdout}).once('line', ok);
    child.once('exit', () => ok(null));
  });
  const url = line && /^https?:\/\/\S+$/.exec(line);
  if (!url) throw new Error(`copperline edit printed no URL first: ${line} / ${stderr}`);
  return {child, url: url[0], stderr: () => stderr};
}

const NEW_TEXT = 'HELLO FROM THE WALKTHROUGH ... THIS SCROLLER TEXT WAS TYPED IN THE EDITOR ...     ';
const MODULE = '/work/wt/shared/testdata/music/high-score.mod';

for (const b of BROWSERS) {
  console.log(`== ${b.name}`);
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), `copperline-walk-${b.name}-`));
  const {child, url, stderr} = await serve(tmp);
  const folder = path.join(tmp, 'copperline-demo');
  const manifest = path.join(folder, 'demo.toml');
  const original = fs.readFileSync(manifest, 'utf8');
  const logo = logoPng();
  fs.writeFileSync(path.join(tmp, 'new-logo.png'), logo);
  const mod = fs.readFileSync(MODULE);
  const browser = await b.launch();
  let n = 0;
  const [page] = await browser.pages();
  const shot = async (step) => {
    await sleep(300);
    const file = path.join(out, `${b.name}-${String(++n).padStart(2, '0')}-${step}.png`);
    await page.screenshot({path: file});
    console.log(`     ${path.basename(file)}`);
  };
  page.on('pageerror', (e) => check(false, `${b.name}: page error ${e.message}`));
  page.on('console', (m) => { if (m.type() === 'error') console.log(`     console: ${m.text()}`); });
  page.on('dialog', async (d) => { console.log(`     dialog: ${d.message()}`); await d.accept(); });
  const idle = () => page.evaluate(() => window.clEdit.idle());
  const status = () => page.$eval('#status', (e) => e.textContent);
  const text = () => page.evaluate(() => window.clEdit.text());
  const clickGroup = (g) => page.click(`#tree [data-group="${g}"]`);
  // A click on the timeline at second `s` (a seek, as a user does).
  const seekSecond = async (s) => {
    const r = await (await page.$('#lanes')).boundingBox();
    const pxs = await page.evaluate(() => window.clEdit.pxPerSecond());
    await page.mouse.click(r.x + 114 + s * pxs, r.y + r.height - 3);
    await page.waitForFunction((f) => Math.abs(window.clEdit.frame() - f) <= 100, {timeout: 20000}, s * 100);
    await idle();
  };
  // A file dropped on a field, as the desktop's file manager drops it.
  const dropOn = (field, name, bytes) => page.evaluate((f, nm, b64) => {
    const bin = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const dt = new DataTransfer();
    dt.items.add(new File([bin], nm));
    const row = document.querySelector(`#fields [data-field="${f}"]`);
    row.dispatchEvent(new DragEvent('dragover', {dataTransfer: dt, bubbles: true, cancelable: true}));
    row.dispatchEvent(new DragEvent('drop', {dataTransfer: dt, bubbles: true, cancelable: true}));
  }, field, name, bytes.toString('base64'));
  try {
    await page.goto(url);
    await page.evaluate(() => window.clEdit.ready);
    await page.waitForFunction(() => window.clEditor.open, {timeout: 30000});
    await idle();
    check(await text() === original, `${b.name}: the demo opens`);
    await shot('opened');

    // The scroller 1 text: typed into its box.
    await clickGroup('Texts and fonts');
    const box = '#fields textarea[data-key="texts.scroller1"][data-part="content"]';
    await page.click(box);
    await page.keyboard.down('Control'); await page.keyboard.press('a'); await page.keyboard.up('Control');
    await page.keyboard.type(NEW_TEXT);
    // Firefox fires focus, blur and change only while its window has the desktop's focus,
    // which no window has on an Xvfb without a window manager: there the change the Tab
    // would fire is sent by hand.
    if (!(await page.evaluate(() => document.hasFocus())))
      await page.$eval(box, (e) => e.dispatchEvent(new Event('change')));
    await page.keyboard.press('Tab');
    await idle();
    await seekSecond(52);
    check(/^\* /.test(await page.title()), `${b.name}: the title marks the unsaved text`);
    await shot('scroller-text');

    // The logo: a new PNG dropped on the logo's picture field.
    await clickGroup('Pictures');
    await dropOn('logo.picture', 'new-logo.png', logo);
    await page.waitForFunction(() => /file = "new-logo\.png"/.test(window.clEdit.text()), {timeout: 20000})
      .catch(() => {});
    await idle();
    check(/file = "new-logo\.png"/.test(await text()), `${b.name}: the dropped logo is used`);
    await seekSecond(10);
    await shot('logo');

    // The tune: a module dropped on the music field.
    await clickGroup('Music');
    await dropOn('music.data', 'high-score.mod', mod);
    await page.waitForFunction(() => /file = "high-score\.mod"/.test(window.clEdit.text()), {timeout: 20000})
      .catch(() => {});
    await idle();
    check(/file = "high-score\.mod"/.test(await text()), `${b.name}: the dropped tune is used`);
    await shot('tune');

    // An effect moved on the timeline: scroller 1's block dragged two seconds on.
    const block = await (await page.$('#lanes [data-lane="scroller1"] .block')).boundingBox();
    const pxs = await page.evaluate(() => window.clEdit.pxPerSecond());
    await page.mouse.move(block.x + 3, block.y + 6);
    await page.mouse.down();
    await page.mouse.move(block.x + 3 + pxs * 2, block.y + 6, {steps: 6});
    check(await status() === 'scroller1: from second 46 to 87', `${b.name}: the drag shows where the block goes: "${await status()}"`);
    await shot('timeline-drag');
    await page.mouse.up();
    await idle();
    check(/scroller1_start = 46\n/.test(await text()) && /scroller1_stop = 87\n/.test(await text()),
          `${b.name}: the dragged block starts at 46 and stops at 87`);
    await seekSecond(47);
    await shot('timeline');

    // Save.
    await page.keyboard.down('Control'); await page.keyboard.press('s'); await page.keyboard.up('Control');
    for (let i = 0; i < 100 && fs.readFileSync(manifest, 'utf8') === original; ++i) await sleep(100);
    await page.waitForFunction(() => !/^\* /.test(document.title), {timeout: 10000}).catch(() => {});
    check(!/^\* /.test(await page.title()), `${b.name}: saved: the title's mark is gone (status "${await status()}")`);
    await shot('saved');

    // The releases.
    const want = {image: 'demo.img', page: 'demo.html', program: 'demo', mp4: 'demo.mp4'};
    const said = {image: 'the image ', page: 'the web page ', program: 'the program ', mp4: 'the MP4 video '};
    for (const kind of ['image', 'page', 'program', 'mp4']) {
      await page.click(`[data-release="${kind}"]`);
      const seen = new Set();
      let mid = false;
      for (let i = 0; i < 6000; ++i) {
        const s = await status();
        seen.add(s);
        if (kind === 'mp4' && !mid && /\b[2-9]\d%/.test(s)) { mid = true; await shot('mp4-progress'); }
        const probs = await page.evaluate((k) => window.clEdit.problems().filter((p) => p.text.startsWith(k)), said[kind]);
        if (probs.length) break;
        await sleep(100);
      }
      const probs = await page.evaluate((k) => window.clEdit.problems().filter((p) => p.text.startsWith(k)), said[kind]);
      const file = path.join(folder, 'release', want[kind]);
      check(probs.some((p) => p.kind === 'info') && fs.existsSync(file) && fs.statSync(file).size > 0,
            `${b.name}: ${kind} written: ${JSON.stringify(probs.map((p) => p.text))} (status seen: ${[...seen].join(' | ')})`);
      await shot(`release-${kind}`);
    }

    // The baked web page, opened as a user opens it: click, the logo, then on to scroller 1.
    const web = await browser.newPage();
    web.on('pageerror', (e) => check(false, `${b.name}: web page error ${e.message}`));
    await web.goto('file://' + path.join(folder, 'release', 'demo.html'));
    await sleep(1000);
    const prompt = await web.$('#prompt');
    if (prompt) await prompt.click();
    await sleep(6000);
    await web.screenshot({path: path.join(out, `${b.name}-${String(++n).padStart(2, '0')}-webpage-logo.png`)});
    // Scroller 1 at second 52: the page's test mode (frames 1..5200 on the virtual clock).
    await web.goto('about:blank');
    await web.goto('file://' + path.join(folder, 'release', 'demo.html') + '#frames=5200&seed=1&display=1920x1080');
    await web.waitForFunction(() => document.getElementById('frame')?.textContent.startsWith('data:'), {timeout: 120000});
    await web.screenshot({path: path.join(out, `${b.name}-${String(++n).padStart(2, '0')}-webpage-scroller.png`)});
    await web.close();
    await page.bringToFront();
    await shot('done');
    const probs = await page.evaluate(() => window.clEdit.problems());
    console.log(`     problems shown: ${JSON.stringify(probs.map((p) => p.kind + ': ' + p.text))}`);

    // Quit: the server ends (exit 0) and the page says so.
    const exited = new Promise((r) => child.once('exit', (c) => r(c)));
    await page.click('#quit');
    await page.waitForFunction(() => !document.getElementById('notice').hidden, {timeout: 10000}).catch(() => {});
    check(await Promise.race([exited, sleep(10000).then(() => 'still running')]) === 0, `${b.name}: Quit ends the server`);
    await shot('quit');
  } catch (e) {
    check(false, `${b.name}: ${e.stack || e}`);
    await shot('failed').catch(() => {});
  } finally {
    await browser.close();
  }

  // On disk: only the edited values changed; build gives the released image.
  const saved = fs.readFileSync(manifest, 'utf8');
  const a = original.split('\n'), z = saved.split('\n');
  const changed = [];
  for (let i = 0; i < Math.max(a.length, z.length); ++i) if (a[i] !== z[i]) changed.push(`-${a[i]}\n+${z[i]}`);
  console.log('     manifest diff:\n' + changed.join('\n'));
  const keys = changed.map((c) => /\+(\w+) =/.exec(c)?.[1]).sort().join(' ');
  check(a.length === z.length && keys === 'data picture scroller1_start scroller1_stop',
        `${b.name}: the manifest changed in the edited values only (${keys})`);
  check(/^picture = \{ file = "new-logo\.png"/m.test(saved) && /^data = \{ file = "high-score\.mod"/m.test(saved),
        `${b.name}: logo and tune name the dropped files`);
  check(fs.readFileSync(path.join(folder, 'scroller1.txt'), 'latin1') === NEW_TEXT, `${b.name}: scroller1.txt holds the typed text`);
  check(fs.readFileSync(path.join(folder, 'new-logo.png')).equals(logo) &&
        fs.readFileSync(path.join(folder, 'high-score.mod')).equals(mod), `${b.name}: the dropped files were copied as they are`);
  const rebuilt = path.join(tmp, 'rebuilt.img');
  execFileSync(bin, ['build', manifest, '-o', rebuilt, '-q']);
  const released = path.join(folder, 'release', 'demo.img');
  check(fs.existsSync(released) && fs.readFileSync(rebuilt).equals(fs.readFileSync(released)),
        `${b.name}: build of the saved manifest equals release/demo.img byte for byte`);
  if (child.exitCode === null) {
    child.kill('SIGINT');
    await new Promise((r) => child.once('exit', r));
  }
  if (stderr().trim()) console.log('     server stderr: ' + stderr().trim().replace(/\n/g, '\n     '));
  fs.rmSync(tmp, {recursive: true, force: true});
}
console.log(failed ? `${failed} checks failed` : 'all checks passed');
process.exit(failed ? 1 : 0);
