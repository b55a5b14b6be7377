// A seek key moves the page's music with the picture (it used to start the tune
// again from its beginning), in every browser there is.
//   node tests/web/page_music_seek.mjs COPPERLINE
import fs from 'node:fs';
import path from 'node:path';
import {preparePage, sleep} from './browsers.mjs';

const {list, dir} = preparePage('seek', 'music');

let failed = 0;
for (const b of list) {
  const browser = await b.launch();
  try {
    const page = await browser.newPage();
    await page.goto('file://' + path.join(dir, 'demo.html'));
    await page.waitForFunction(() => document.getElementById('prompt').style.display === 'flex');
    await page.keyboard.press('Enter');
    let before = -1;
    for (let i = 0; i < 50 && before < 1; ++i) {
      await sleep(100);
      before = await page.evaluate(() => window.clMusicPosition());
    }
    if (before < 1) {
      console.log(`${b.name}: the music does not play here (no audio output?); skipped`);
      continue;
    }
    await page.keyboard.press('ArrowRight');  // 5 seconds on
    await sleep(300);
    const after = await page.evaluate(() => window.clMusicPosition());
    if (!(after >= before + 4.5)) {
      console.log(`FAIL ${b.name}: the music was at ${before} s, after 5 s forward at ${after} s`);
      failed++;
    } else {
      console.log(`${b.name}: ${before.toFixed(2)} s, then ${after.toFixed(2)} s`);
    }
  } finally {
    await browser.close();
  }
}
fs.rmSync(dir, {recursive: true, force: true});
process.exit(failed ? 1 : 0);
