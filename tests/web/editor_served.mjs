// The editor served by `copperline edit --no-open`, in every browser there is: a save
// goes through the server into the folder (comments kept), an outside edit of the
// manifest reloads the page at once when nothing is unsaved, and with unsaved edits
// it says so and reloads only when asked.
//   node tests/web/editor_served.mjs COPPERLINE
import {spawn} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import {browsers, loadPuppeteer, SKIP} from './browsers.mjs';

const bin = process.argv[2];
const puppeteer = loadPuppeteer();
if (!puppeteer) { console.log('no puppeteer-core in web/node_modules'); process.exit(SKIP); }
const list = browsers(puppeteer);
if (!list.length) { console.log('no browser'); process.exit(SKIP); }

let failed = 0;
const check = (ok, what) => { if (!ok) { console.log('FAIL ' + what); failed++; } };

// Starts the server on a fresh copy of the text example; its URL from the first line.
async function serve(dir) {
  const child = spawn(bin, ['edit', path.join(dir, 'demo.toml'), '--no-open'],
                      {stdio: ['ignore', 'pipe', 'pipe']});
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const line = await new Promise((ok) => {
    const rl = readline.createInterface({input: child.stdout});
    rl.once('line', ok);
    child.once('exit', () => ok(null));
  });
  const url = line && /https?:\/\/\S+/.exec(line);
  if (!url) {
    child.kill();
    if (!/^copperline edit\b/.test(stderr) || /built without the web player/.test(stderr)) {
      console.log('no edit command in this copperline: ' + stderr.trim().split('\n')[0]);
      process.exit(SKIP);
    }
    throw new Error('copperline edit printed no URL: ' + line + ' ' + stderr);
  }
  return {child, url: url[0]};
}

const waitText = (page, re, what) =>
  page.waitForFunction((s) => new RegExp(s).test(window.clEdit.text()), {timeout: 15000}, re.source)
    .then(() => true, () => { console.log('timed out waiting for ' + what); return false; });

for (const b of list) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'copperline-served-'));
  const src = path.resolve(import.meta.dirname, '../../examples/text');
  for (const f of fs.readdirSync(src)) fs.copyFileSync(path.join(src, f), path.join(dir, f));
  const manifest = path.join(dir, 'demo.toml');
  const original = fs.readFileSync(manifest, 'utf8');
  const {child, url} = await serve(dir);
  const browser = await b.launch();
  try {
    const page = await browser.newPage();
    page.on('pageerror', (e) => { console.log(`${b.name}: pageerror ${e.message}`); failed++; });
    await page.goto(url);
    await page.evaluate(() => window.clEdit.ready);
    await page.waitForFunction(() => window.clEditor.open, {timeout: 30000});
    await page.evaluate(() => window.clEdit.idle());

    // A save through the server.
    await page.evaluate(() => window.clEdit.edit([['copper.bottom_line_speed', '5']]));
    await page.keyboard.down('Control');
    await page.keyboard.press('s');
    await page.keyboard.up('Control');
    const want = original.replace('bottom_line_speed = 2 ', 'bottom_line_speed = 5 ');
    for (let i = 0; i < 50 && fs.readFileSync(manifest, 'utf8') !== want; ++i) await new Promise((r) => setTimeout(r, 100));
    check(fs.readFileSync(manifest, 'utf8') === want, `${b.name}: the save wrote the one value, comments kept`);

    // An outside edit, nothing unsaved: taken at once.
    fs.writeFileSync(manifest, want.replace('bottom_line_speed = 5 ', 'bottom_line_speed = 7 '));
    check(await waitText(page, /bottom_line_speed = 7 /, 'the reload'), `${b.name}: an outside edit reloads the page`);

    // An outside edit over unsaved edits: said, and taken when asked.
    await page.evaluate(() => window.clEdit.edit([['info.x', '300']]));
    fs.writeFileSync(manifest, original);
    await page.waitForFunction(() => !document.getElementById('notice').hidden, {timeout: 15000}).catch(() => {});
    check(await page.evaluate(() => !document.getElementById('notice').hidden), `${b.name}: the page says the file changed`);
    check(/x = 300/.test(await page.evaluate(() => window.clEdit.text())), `${b.name}: the unsaved edit stays until asked`);
    await page.click('#notice-reload');
    check(await page.evaluate(() => window.clEdit.text()) === original, `${b.name}: reloading takes the file on disk`);

    // A release from its button: the page says where it went (and keeps saying it after the
    // rebuild its new file brings); the buttons wait while it runs.
    await page.click('[data-release="image"]');
    check(await page.evaluate(() => document.querySelector('[data-release="mp4"]').disabled),
          `${b.name}: the release buttons wait while one runs`);
    const released = path.join(dir, 'release', 'demo.img');
    const said = await page.waitForFunction((p) => window.clEdit.problems().some((q) => q.kind === 'info' && q.text === 'the image written to ' + p),
                                            {timeout: 15000}, released).then(() => true, () => false);
    check(said && fs.existsSync(released), `${b.name}: the image release names its file: ${JSON.stringify(await page.evaluate(() => window.clEdit.problems()))}`);
    await new Promise((r) => setTimeout(r, 1000));  // the folder scan reports release/demo.img
    check(await page.$eval('#status', (e) => e.textContent) === 'the image: ' + released, `${b.name}: the status keeps the release's path`);

    // Quit (the command's help names it): the server ends, with 0.
    const exited = new Promise((r) => child.once('exit', (c) => r(c)));
    await page.click('#quit');
    const code = await Promise.race([exited, new Promise((r) => setTimeout(() => r('still running'), 10000))]);
    check(code === 0, `${b.name}: Quit ends the server (${code})`);
    check(await page.waitForFunction(() => /editor has ended/.test(document.getElementById('notice').textContent) &&
                                           !document.getElementById('notice').hidden &&
                                           !document.getElementById('notice-reload').offsetParent, {timeout: 5000}).then(() => true, () => false),
          `${b.name}: the page says the editor ended`);
    console.log(`${b.name}: done`);
  } finally {
    await browser.close();
    child.kill();
    fs.rmSync(dir, {recursive: true, force: true});
  }
}
process.exit(failed ? 1 : 0);
