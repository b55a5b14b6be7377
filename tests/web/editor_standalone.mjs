// The standalone editor page (bake --editor), opened from disk in every browser there is:
// it opens an example's files, edits a text and a number (the preview then equals the
// native render of the saved manifest), moves a timeline block, undoes everything back
// to the original bytes, refuses a picture that does not decode, and opens an image
// and saves one equal to `build` of the same edits.
//   node tests/web/editor_standalone.mjs COPPERLINE
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import {browsers, loadPuppeteer, SKIP} from './browsers.mjs';

const bin = process.argv[2];
const puppeteer = loadPuppeteer();
if (!puppeteer) { console.log('no puppeteer-core in web/node_modules'); process.exit(SKIP); }
const list = browsers(puppeteer);
if (!list.length) { console.log('no browser'); process.exit(SKIP); }
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'copperline-editor-'));
const editor = path.join(dir, 'editor.html');
try {
  execFileSync(bin, ['bake', '--editor', '-o', editor], {stdio: ['ignore', 'ignore', 'pipe']});
} catch (e) {
  if (/without the web player/.test(String(e.stderr))) { console.log('built without the web player'); process.exit(SKIP); }
  throw e;
}
const example = path.join(dir, 'text');
fs.mkdirSync(example);
const src = path.resolve(import.meta.dirname, '../../examples/text');
for (const f of fs.readdirSync(src)) fs.copyFileSync(path.join(src, f), path.join(example, f));
const original = fs.readFileSync(path.join(example, 'demo.toml'));
const scroller = fs.readFileSync(path.join(example, 'scroller1.txt'));
const files = fs.readdirSync(example).map((f) => path.join(example, f));

// The entries of a zip of stored entries, by name; null when a CRC or a size is wrong.
function unzip(buf) {
  const end = buf.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
  const count = buf.readUInt16LE(end + 10);
  let at = buf.readUInt32LE(end + 16);
  const out = new Map();
  for (let i = 0; i < count; ++i) {
    const size = buf.readUInt32LE(at + 20), n = buf.readUInt16LE(at + 28), crc = buf.readUInt32LE(at + 16);
    const name = buf.subarray(at + 46, at + 46 + n).toString();
    const local = buf.readUInt32LE(at + 42);
    const data = buf.subarray(local + 30 + buf.readUInt16LE(local + 26), local + 30 + buf.readUInt16LE(local + 26) + size);
    if (buf.readUInt16LE(at + 10) !== 0 || zlib.crc32(data) !== crc) return null;
    out.set(name, data);
    at += 46 + n + buf.readUInt16LE(at + 30) + buf.readUInt16LE(at + 32);
  }
  return out;
}

let failed = 0;
const check = (ok, what) => { if (!ok) { console.log('FAIL ' + what); failed++; } };
const FRAME = 40;

// Sets a control's value as a user would leave it (the change event).
// A control is named by its manifest key and, where a key has more than one, its part.
const setControl = (page, key, value, part) => page.evaluate((k, v, p) => {
  const c = document.querySelector(`#fields [data-key="${k}"]` + (p ? `[data-part="${p}"]` : ':not([data-part])'));
  c.value = v;
  c.dispatchEvent(new Event('change'));
}, key, value, part);
const select = (page, group) => page.evaluate((g) => document.querySelector(`#tree [data-group="${g}"]`).click(), group);
const idle = (page) => page.evaluate(() => window.clEdit.idle());
const saved = async (page) => {
  await page.evaluate(() => { window.clLastDownload = null; window.clDownloads = []; });
  await page.keyboard.down('Control');
  await page.keyboard.press('s');
  await page.keyboard.up('Control');
  await page.waitForFunction(() => window.clLastDownload);
  return Buffer.from(await page.evaluate(() => [...window.clLastDownload.bytes]));
};
// The other files the last save downloaded (text files edited in the page), by name.
const savedFiles = async (page) => new Map((await page.evaluate(() =>
  window.clDownloads.slice(0, -1).map((d) => [d.name, [...d.bytes]]))).map(([n, b]) => [n, Buffer.from(b)]));
// The preview's pixels against a PNG: the count of pixels whose colour differs.
const differing = (page, png) => page.evaluate(async (url) => {
  const img = new Image();
  img.src = url;
  await img.decode();
  const c = document.createElement('canvas');
  c.width = img.width; c.height = img.height;
  const g = c.getContext('2d');
  g.drawImage(img, 0, 0);
  const want = g.getImageData(0, 0, c.width, c.height).data;
  const pv = document.getElementById('preview');
  if (pv.width !== c.width || pv.height !== c.height) return -1;
  const got = pv.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  let n = 0;
  for (let i = 0; i < want.length; i += 4)
    n += want[i] !== got[i] || want[i + 1] !== got[i + 1] || want[i + 2] !== got[i + 2];
  return n;
}, 'data:image/png;base64,' + fs.readFileSync(png).toString('base64'));

for (const b of list) {
  const browser = await b.launch();
  try {
    const page = await browser.newPage();
    await page.setViewport({width: 1400, height: 900});
    page.on('pageerror', (e) => { console.log(`${b.name}: pageerror ${e.message}`); failed++; });
    await page.goto('file://' + editor);
    await page.evaluate(() => window.clEdit.ready);
    await (await page.$('#open-files')).uploadFile(...files);
    await page.waitForFunction(() => window.clEditor.open, {timeout: 30000});
    await idle(page);

    // A text, a text file and a number, then the preview at FRAME against the native render.
    await select(page, 'Texts and fonts');
    await setControl(page, 'texts.top_line', 'EDITED IN THE PAGE');
    await setControl(page, 'texts.scroller1', 'A SCROLLER TEXT EDITED IN THE PAGE   ', 'content');
    await select(page, 'Raster');
    await setControl(page, 'copper.bottom_line_speed', '5');
    await idle(page);
    check(/^\* /.test(await page.title()), `${b.name}: the title shows unsaved changes`);
    await page.evaluate((f) => window.clEdit.seek(f), FRAME);
    const edited = await saved(page);
    const others = await savedFiles(page);
    check(others.size === 1 && String(others.get('scroller1.txt')) === 'A SCROLLER TEXT EDITED IN THE PAGE   ',
          `${b.name}: the save writes the edited text file: ${[...others.keys()]}`);
    for (const [n, bytes] of others) fs.writeFileSync(path.join(example, n), bytes);
    check(!/^\* /.test(await page.title()), `${b.name}: saving clears the mark`);
    const want = original.toString().replace('top_line = "COPPERLINE TEXT EXAMPLE"', 'top_line = "EDITED IN THE PAGE"')
      .replace('bottom_line_speed = 2 ', 'bottom_line_speed = 5 ');
    check(edited.toString() === want, `${b.name}: the save changes the two values only, comments kept:\n${edited}`);
    const m1 = path.join(example, 'demo.toml');
    fs.writeFileSync(m1, edited);
    const native = path.join(dir, `native-${b.name}.png`);
    execFileSync(bin, ['render', m1, '--frames', String(FRAME), '--seed', '1', '--display', '1920x1080',
                       '--out', native, '-q']);
    const d = await differing(page, native);
    check(d === 0, `${b.name}: the preview of frame ${FRAME} equals the native render (${d} pixels differ)`);
    await page.evaluate(() => { window.clLastDownload = null; document.getElementById('dl-image').click(); });
    await page.waitForFunction(() => window.clLastDownload);
    const previewImage = Buffer.from(await page.evaluate(() => [...window.clLastDownload.bytes]));
    const nativeImage = path.join(dir, `native-${b.name}.img`);
    execFileSync(bin, ['build', m1, '-o', nativeImage]);
    check(previewImage.equals(fs.readFileSync(nativeImage)), `${b.name}: the preview's image is build's, byte for byte`);

    // The manifest and its files as a zip: every file as it is in the page.
    await page.evaluate(() => { window.clLastDownload = null; document.getElementById('dl-zip').click(); });
    await page.waitForFunction(() => window.clLastDownload);
    const zip = unzip(Buffer.from(await page.evaluate(() => [...window.clLastDownload.bytes])));
    check(zip && zip.size === files.length && [...zip].every(([n, d]) => d.equals(fs.readFileSync(path.join(example, n.split('/').pop())))),
          `${b.name}: the zip holds the manifest and its files: ${zip && [...zip.keys()]}`);

    // A timeline block moved by two seconds.
    const box = await (await page.$('#lanes [data-lane="scroller2"] .block')).boundingBox();
    const pxs = await page.evaluate(() => window.clEdit.pxPerSecond());
    await page.mouse.move(box.x + 2, box.y + 5);
    await page.mouse.down();
    await page.mouse.move(box.x + 2 + pxs * 2, box.y + 5, {steps: 4});
    await page.mouse.up();
    await idle(page);
    const moved = (await saved(page)).toString();
    check(/\[timeline\][^[]*scroller2_start = 2\n/.test(moved), `${b.name}: the dragged block starts at second 2:\n${moved}`);

    // Playing moves on, through a change (rebuilt while it plays); pausing holds the frame.
    const from = await page.evaluate(() => window.clEdit.frame());
    await page.click('#play');
    await page.waitForFunction((f) => window.clEdit.frame() > f + 10, {timeout: 10000}, from).catch(() => {});
    await page.evaluate(() => window.clEdit.edit([['copper.bottom_line_speed', '3']]));
    const mid = await page.evaluate(() => window.clEdit.frame());
    await page.waitForFunction((f) => window.clEdit.frame() > f + 10, {timeout: 10000}, mid).catch(() => {});
    check(await page.evaluate(() => window.clEdit.frame()) > mid + 10, `${b.name}: playing moves on through a change`);
    await page.click('#play');
    await page.waitForFunction(() => !window.clEditor.playing, {timeout: 10000});
    const held = await page.evaluate(() => window.clEdit.frame());
    await new Promise((r) => setTimeout(r, 300));
    check(await page.evaluate(() => window.clEdit.frame()) === held, `${b.name}: pausing holds the frame`);

    // A picture that does not decode, dropped on a field: one message, nothing taken.
    await select(page, 'Pictures');
    const before = await page.evaluate(() => window.clEdit.text());
    await page.evaluate(() => {
      const dt = new DataTransfer();
      dt.items.add(new File([new Uint8Array([0x89, 0x50, 0x4E, 0x47, 13, 10, 26, 10, 1, 2, 3])], 'broken.png'));
      document.querySelector('#fields [data-field="logo.picture"]').dispatchEvent(
        new DragEvent('drop', {dataTransfer: dt, bubbles: true, cancelable: true}));
    });
    await page.waitForFunction(() => window.clEdit.problems().some((p) => /broken\.png/.test(p.text)), {timeout: 5000})
      .catch(() => {});
    const probs = await page.evaluate(() => window.clEdit.problems().filter((p) => /broken\.png/.test(p.text)));
    check(probs.length === 1 && probs[0].field === 'logo.picture', `${b.name}: one message for the bad picture, on its field: ${JSON.stringify(probs)}`);
    check(await page.evaluate(() => window.clEdit.text()) === before, `${b.name}: the bad picture is not used`);

    // A text outside Windows-1252: one message, not taken. A build error: named on its
    // field (a click selects it), the last good preview kept.
    await select(page, 'Texts and fonts');
    const textBefore = await page.evaluate(() => window.clEdit.text());
    await setControl(page, 'texts.top_line', 'SNOW \u2603');
    const refused = await page.evaluate(() => window.clEdit.problems().filter((p) => /Windows-1252/.test(p.text)));
    check(refused.length === 1 && refused[0].field === 'texts.top_line', `${b.name}: one message for the character: ${JSON.stringify(refused)}`);
    check(await page.evaluate(() => window.clEdit.text()) === textBefore, `${b.name}: the character is not taken`);
    const shown = await page.evaluate(() => window.clEdit.canvas());
    await select(page, 'Screen and timing');
    await setControl(page, 'screen.title', 'A TITLE TOO LONG FOR ITS AREA');
    await idle(page);
    const err = await page.evaluate(() => window.clEdit.problems().filter((p) => p.kind === 'error'));
    check(err.length === 1 && err[0].field === 'screen.title', `${b.name}: the build error names its field: ${JSON.stringify(err)}`);
    check(await page.evaluate(() => window.clEdit.canvas()) === shown, `${b.name}: a failed build keeps the preview`);
    await select(page, 'Raster');
    await page.click('#problem-list li.error');
    check(await page.evaluate(() => document.querySelector('#fields .field.sel')?.dataset.field) === 'screen.title',
          `${b.name}: clicking the error selects its field`);

    // Undo everything: the original bytes.
    for (let i = 0; i < 12; ++i) {
      await page.keyboard.down('Control');
      await page.keyboard.press('z');
      await page.keyboard.up('Control');
    }
    await idle(page);
    check((await saved(page)).equals(original), `${b.name}: undoing everything saves the original bytes`);
    check((await savedFiles(page)).get('scroller1.txt')?.equals(scroller), `${b.name}: and the text file's`);
    fs.writeFileSync(path.join(example, 'scroller1.txt'), scroller);

    // Open an image, change a number, save the image: equal to `build` of the same edits.
    const img = path.join(dir, `demo-${b.name}.img`);
    fs.writeFileSync(m1, original);
    execFileSync(bin, ['build', m1, '-o', img]);
    await (await page.$('#open-image')).uploadFile(img);
    await page.waitForFunction(() => window.clEditor.opened === 2, {timeout: 30000});
    await idle(page);
    await select(page, 'Texts and fonts');
    await setControl(page, 'info.x', '300');
    await idle(page);
    const manifest = await saved(page);
    await page.evaluate(() => { window.clLastDownload = null; document.getElementById('dl-image').click(); });
    await page.waitForFunction(() => window.clLastDownload);
    const image = Buffer.from(await page.evaluate(() => [...window.clLastDownload.bytes]));
    const un = path.join(dir, `unpacked-${b.name}`);
    execFileSync(bin, ['unpack', img, '-o', un]);
    fs.writeFileSync(path.join(un, 'demo.toml'), manifest);
    const rebuilt = path.join(dir, `rebuilt-${b.name}.img`);
    execFileSync(bin, ['build', path.join(un, 'demo.toml'), '-o', rebuilt]);
    check(/\bx = 300\b/.test(manifest.toString()), `${b.name}: the image's manifest has the edit`);
    check(image.equals(fs.readFileSync(rebuilt)), `${b.name}: the saved image equals build of the same edits`);

    // The web page baked in the browser plays that image: its still equals the native render.
    await page.evaluate(() => { window.clLastDownload = null; document.getElementById('dl-page').click(); });
    await page.waitForFunction(() => window.clLastDownload, {timeout: 30000});
    const baked = path.join(dir, `baked-${b.name}.html`);
    fs.writeFileSync(baked, Buffer.from(await page.evaluate(() => [...window.clLastDownload.bytes])));
    const still = await browser.newPage();
    await still.goto(`file://${baked}#frames=${FRAME}&seed=1&display=1920x1080`);
    await still.waitForFunction(() => /^data:/.test(document.getElementById('frame').textContent), {timeout: 30000});
    const bakedPng = Buffer.from((await still.evaluate(() => document.getElementById('frame').textContent)).slice(22), 'base64');
    const rebuiltPng = path.join(dir, `rebuilt-${b.name}.png`);
    execFileSync(bin, ['render', rebuilt, '--frames', String(FRAME), '--seed', '1', '--display', '1920x1080',
                       '--out', rebuiltPng, '-q']);
    const same = await still.evaluate(async (a, b) => {
      const px = async (url) => {
        const img = new Image();
        img.src = url;
        await img.decode();
        const c = document.createElement('canvas');
        c.width = img.width; c.height = img.height;
        const g = c.getContext('2d');
        g.drawImage(img, 0, 0);
        return g.getImageData(0, 0, c.width, c.height).data;
      };
      const x = await px(a), y = await px(b);
      if (x.length !== y.length) return -1;
      let n = 0;
      for (let i = 0; i < x.length; i += 4) n += x[i] !== y[i] || x[i + 1] !== y[i + 1] || x[i + 2] !== y[i + 2];
      return n;
    }, 'data:image/png;base64,' + bakedPng.toString('base64'), 'data:image/png;base64,' + fs.readFileSync(rebuiltPng).toString('base64'));
    check(same === 0, `${b.name}: the page baked in the browser shows the native frame (${same} pixels differ)`);
    await still.close();
    console.log(`${b.name}: done`);
  } finally {
    await browser.close();
  }
}
fs.rmSync(dir, {recursive: true, force: true});
process.exit(failed ? 1 : 0);
