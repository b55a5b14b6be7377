// A baked page's keys, in every browser there is: a key starts the demo, the demo's
// exit key ends it (F too, without toggling full screen when F is that key), and a
// key plays it again.
//   node tests/web/page_keys.mjs COPPERLINE
import fs from 'node:fs';
import path from 'node:path';
import {preparePage, sleep} from './browsers.mjs';

// F (70) is the demo's exit key.
const {list, dir} = preparePage('keys', 'pictures',
                                (t) => t.replace('[screen]\n', '[screen]\nexit_key = 70\n'));

let failed = 0;
const check = (ok, what) => { if (!ok) { console.log('FAIL ' + what); failed++; } };
const shown = (page) => page.$eval('#prompt', (e) => e.style.display);
const hint = (page) => page.$eval('#hint', (e) => e.textContent);

for (const b of list) {
  const browser = await b.launch();
  try {
    const page = await browser.newPage();
    page.on('pageerror', (e) => console.log('pageerror', e.message));
    await page.evaluateOnNewDocument(() => {
      window.fullscreenCalls = 0;
      Element.prototype.requestFullscreen = function () {
        window.fullscreenCalls++;
        return Promise.resolve();
      };
    });
    await page.goto('file://' + path.join(dir, 'demo.html'));
    await page.waitForFunction(() => document.getElementById('prompt').style.display === 'flex');
    await page.keyboard.press('Enter');
    check(await shown(page) === 'none', `${b.name}: a key starts the demo`);
    await sleep(300);
    await page.keyboard.press('f');  // the exit key
    await page.waitForFunction(() => /play again/.test(document.getElementById('hint').textContent),
                               {timeout: 5000}).catch(() => {});
    check(/play again/.test(await hint(page)), `${b.name}: F, the exit key, ends the demo`);
    check(await page.evaluate(() => window.fullscreenCalls) === 0,
          `${b.name}: F, the exit key, does not toggle full screen`);
    await page.keyboard.press('Enter');
    check(await shown(page) === 'none', `${b.name}: a key plays the demo again`);
    await sleep(300);
    await page.keyboard.press('f');
    await page.waitForFunction(() => document.getElementById('prompt').style.display === 'flex',
                               {timeout: 5000}).catch(() => {});
    check(await shown(page) === 'flex', `${b.name}: the demo played again ends again`);
    console.log(`${b.name}: done`);
  } finally {
    await browser.close();
  }
}
fs.rmSync(dir, {recursive: true, force: true});
process.exit(failed ? 1 : 0);
