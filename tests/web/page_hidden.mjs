// The page's picture and music start in step and stay so through a stall of the page's thread
// (the picture catches up to the music), a hidden page (both are held, and go on
// together when it is shown again; a pause of the player's own stays) and a seek.
// They used to drift apart for good: the picture started afresh after a stall
// while the music played on. Firefox headless has no audio output here (its
// AudioContext stays suspended): there only the picture is checked.
//   node tests/web/page_hidden.mjs COPPERLINE
import fs from 'node:fs';
import path from 'node:path';
import {preparePage, sleep} from './browsers.mjs';

const {list, dir} = preparePage('hidden', 'music');
// Seconds the picture and the music may differ: nine frames of the demo's 60 a second. The
// readings wobble by a few frames on a loaded machine (tests run side by side) and the
// audio output adds its own latency; the fault this guards against put the picture
// seconds behind.
const kStep = 0.15;

let failed = 0;
const check = (ok, what) => { if (!ok) { console.log('FAIL ' + what); failed++; } };

// The music's time (as heard) less the picture's, in seconds: the median of a few readings.
const offset = async (page) => {
  const got = [];
  for (let i = 0; i < 5; ++i) {
    got.push(await page.evaluate(async () => {
      const a = window.clPictureSeconds();
      const m = await window.clMusicHeard();
      return m - (a + window.clPictureSeconds()) / 2;
    }));
    await sleep(30);
  }
  return got.sort((x, y) => x - y)[2];
};
const picture = (page) => page.evaluate(() => window.clPictureSeconds());
const played = (page) => page.evaluate(() => window.clMusicPlayed());

for (const b of list) {
  const browser = await b.launch();
  try {
    const other = await browser.newPage();  // brought to the front to hide the page
    const page = await browser.newPage();
    page.on('pageerror', (e) => console.log('pageerror', e.message));
    await page.goto('file://' + path.join(dir, 'demo.html'));
    await page.waitForFunction(() => document.getElementById('prompt').style.display === 'flex');
    await page.keyboard.press('Enter');
    let music = -1;
    for (let i = 0; i < 50 && music < 1; ++i) {
      await sleep(100);
      music = await played(page);
    }
    const audio = music >= 1;
    if (!audio) console.log(`${b.name}: the music does not play here (no audio output?); picture only`);
    check(await page.evaluate(() => document.visibilityState) === 'visible', `${b.name}: the page is visible`);
    const hide = async () => {
      await other.bringToFront();
      check(await page.evaluate(() => document.visibilityState) === 'hidden', `${b.name}: the page is hidden`);
    };
    const show = async () => {
      await page.bringToFront();
      check(await page.evaluate(() => document.visibilityState) === 'visible', `${b.name}: the page is shown`);
    };

    if (audio) {
      const start = await offset(page);
      // The picture waited for the tune's first samples (the module player is made first).
      check(Math.abs(start) < kStep, `${b.name}: at first the picture is ${start.toFixed(3)} s behind the music`);
      // A stall of the page's thread: the music plays on, the picture catches up.
      await page.evaluate(() => { const t = performance.now(); while (performance.now() - t < 1500) {} });
      await sleep(500);
      const stalled = await offset(page);
      check(Math.abs(stalled) < kStep,
            `${b.name}: after a 1.5 s stall the picture is ${stalled.toFixed(3)} s behind the music`);

      // Hidden, the music is held with the picture; shown, both go on in step.
      await hide();
      const m0 = await played(page);
      await sleep(2000);
      const m1 = await played(page);
      check(m1 - m0 < 0.1, `${b.name}: the music played ${(m1 - m0).toFixed(3)} s of 2 s hidden`);
      await show();
      await sleep(500);
      const shown = await offset(page);
      check(Math.abs(shown) < kStep,
            `${b.name}: after 2 s hidden the picture is ${shown.toFixed(3)} s behind the music`);
      check(await played(page) > m1 + 0.3, `${b.name}: the music goes on once shown`);

      // Paused by the player, the page hidden and shown again stays paused.
      await page.keyboard.press('Space');
      await sleep(200);
      await hide();
      await sleep(300);
      await show();
      const p0 = await played(page);
      await sleep(500);
      check(await played(page) - p0 < 0.05, `${b.name}: a paused demo stays paused once shown again`);
      await page.keyboard.press('Space');
      await sleep(500);
      const resumed = await offset(page);
      check(Math.abs(resumed) < kStep,
            `${b.name}: after the pause the picture is ${resumed.toFixed(3)} s behind the music`);
      // A seek restarts the tune and renders the skipped part: the picture waits for it.
      await page.keyboard.press('ArrowRight');
      await sleep(800);
      const sought = await offset(page);
      check(Math.abs(sought) < kStep,
            `${b.name}: after a seek the picture is ${sought.toFixed(3)} s behind the music`);
      console.log(`${b.name}: music less picture ${start.toFixed(3)} s at first, ` +
                  `${stalled.toFixed(3)} s after the stall, ${shown.toFixed(3)} s once shown, ` +
                  `${resumed.toFixed(3)} s after the pause, ${sought.toFixed(3)} s after a seek`);
    } else {
      // The picture is held while hidden and goes on from there.
      await hide();
      const a = await picture(page);
      await sleep(1500);
      await show();
      await sleep(50);
      const b1 = await picture(page);
      check(b1 - a < 0.3, `${b.name}: the picture moved on ${(b1 - a).toFixed(3)} s while hidden`);
      await sleep(500);
      check(await picture(page) > b1 + 0.2, `${b.name}: the picture goes on once shown`);
      console.log(`${b.name}: done`);
    }
  } finally {
    await browser.close();
  }
}
fs.rmSync(dir, {recursive: true, force: true});
process.exit(failed ? 1 : 0);
