// The standalone editor page in headless Chromium, the default demo open at a frame:
// the time from a change to its frame shown again, for a setting (target 100 ms) and
// for a new picture (target 300 ms): median and worst of the runs; for a setting also
// the medians of its two parts in the core (the build, the still of the frame).
// Usage: node bench/editor-page.mjs [BUILD_DIR] [FRAME] (default build/release, 600).
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {browsers, loadPuppeteer} from '../tests/web/browsers.mjs';

const build = process.argv[2] || 'build/release';
const frame = +(process.argv[3] || 600);
const chromium = browsers(loadPuppeteer() || process.exit(1)).find((b) => b.name === 'chromium');
if (!chromium) { console.log('editor-page: no chromium'); process.exit(1); }
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'copperline-editor-bench-'));
const page_ = path.join(tmp, 'editor.html');
execFileSync(path.join(build, 'copperline'), ['bake', '--editor', '-o', page_]);
const demo = path.resolve(import.meta.dirname, '../assets/default');
const files = fs.readdirSync(demo).filter((f) => !f.endsWith('.img')).map((f) => path.join(demo, f));
const browser = await chromium.launch();
try {
  const page = await browser.newPage();
  await page.goto('file://' + page_);
  await page.evaluate(() => window.clEdit.ready);
  await (await page.$('#open-files')).uploadFile(...files);
  await page.waitForFunction(() => window.clEditor.open, {timeout: 60000});
  await page.evaluate((f) => window.clEdit.seek(f), frame);
  const r = await page.evaluate(async () => {
    const E = window.clEdit;
    await E.idle();
    const time = async (fn) => { const t0 = performance.now(); await fn(); await E.idle(); return performance.now() - t0; };
    const setting = [], build = [], show = [];
    for (let i = 0; i < 21; ++i) {
      setting.push(await time(() => E.edit([['logo.y', String(60 + (i % 2))]])));
      build.push(window.clEditor.stats.last_build_ms);  // the core's build, then its still
      show.push(window.clEditor.stats.last_show_ms);
    }
    // New pictures: the logo drawn anew with one pixel changed each time (a new PNG file).
    const logo = window.clEditor.files.get('logo.png');
    const bmp = await createImageBitmap(new Blob([logo]));
    const picture = [];
    for (let i = 0; i < 6; ++i) {
      const c = document.createElement('canvas');
      c.width = bmp.width; c.height = bmp.height;
      const g = c.getContext('2d');
      g.drawImage(bmp, 0, 0);
      g.fillStyle = `rgb(${i * 40}, 0, 0)`;
      g.fillRect(0, 0, 1, 1);
      const png = await new Promise((ok) => c.toBlob(ok, 'image/png'));
      const file = new File([png], `logo-bench-${i}.png`);
      picture.push(await time(() => E.dropFiles([file], null)));
    }
    const stat = (a) => { const s = a.slice(1).sort((x, y) => x - y); return {median: s[s.length >> 1], worst: s[s.length - 1]}; };
    return {setting: stat(setting), picture: stat(picture), build: stat(build), show: stat(show)};
  });
  const f = (x) => x.toFixed(1);
  console.log(`setting changed, frame ${frame} shown again: median ${f(r.setting.median)} ms, worst ${f(r.setting.worst)} ms (target < 100 ms)`);
  console.log(`  of which the build ${f(r.build.median)} ms, the frame drawn and shown ${f(r.show.median)} ms (medians)`);
  console.log(`new picture, frame ${frame} shown again: median ${f(r.picture.median)} ms, worst ${f(r.picture.worst)} ms (target < 300 ms)`);
} finally {
  await browser.close();
  fs.rmSync(tmp, {recursive: true, force: true});
}
