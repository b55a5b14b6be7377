// The browsers the page tests drive through puppeteer-core: Debian's Chromium and
// Firefox ESR, found on PATH (or CHROMIUM / FIREFOX). Exit code 77 means "skipped".
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {createRequire} from 'node:module';

const require = createRequire(import.meta.url);
export const SKIP = 77;

export function loadPuppeteer() {
  try {
    return require(path.resolve(import.meta.dirname, '../../web/node_modules/puppeteer-core'));
  } catch {
    return null;
  }
}

function onPath(names) {
  for (const name of names) {
    if (name.includes('/')) { if (fs.existsSync(name)) return name; continue; }
    for (const dir of (process.env.PATH || '').split(':')) {
      const p = path.join(dir || '.', name);
      try { fs.accessSync(p, fs.constants.X_OK); return p; } catch {}
    }
  }
  return null;
}

// Each browser there is, as {name, launch()}.
export function browsers(puppeteer) {
  const out = [];
  const root = process.getuid?.() === 0;  // Chromium will not start as root with its sandbox
  const chromium = onPath([process.env.CHROMIUM || 'chromium', 'chromium-browser']);
  if (chromium) {
    out.push({name: 'chromium', launch: () => puppeteer.launch({
      executablePath: chromium, headless: true,
      args: ['--disable-gpu', '--no-first-run', '--disable-background-networking',
             '--disable-component-update', '--disable-sync', '--mute-audio',
             '--autoplay-policy=no-user-gesture-required', ...(root ? ['--no-sandbox'] : [])],
    })});
  }
  const firefox = onPath([process.env.FIREFOX || 'firefox-esr', 'firefox']);
  if (firefox) {
    out.push({name: 'firefox', launch: () => puppeteer.launch({
      browser: 'firefox', executablePath: firefox, headless: true,
      extraPrefsFirefox: {'media.autoplay.default': 0, 'media.volume_scale': '0.0',
                          'media.cubeb.force_null_context': true,
                          'network.proxy.type': 0, 'app.update.enabled': false},
    })});
  }
  return out;
}

// Bakes IMAGE into PAGE; false when this copperline was built without the web player.
export function bakePage(bin, image, page) {
  try {
    execFileSync(bin, ['bake', image, '-o', page], {stdio: ['ignore', 'ignore', 'pipe']});
    return true;
  } catch (e) {
    if (/without the web player/.test(String(e.stderr))) return false;
    throw e;
  }
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The start every page test shares: the browsers there are, and the page of the example
// `example` (its manifest changed by `edit`, when given) baked in a fresh folder, with
// the player named on the command line. Exits "skipped" without them.
export function preparePage(name, example, edit) {
  const bin = process.argv[2];
  const puppeteer = loadPuppeteer();
  if (!puppeteer) { console.log('no puppeteer-core in web/node_modules'); process.exit(SKIP); }
  const list = browsers(puppeteer);
  if (!list.length) { console.log('no browser'); process.exit(SKIP); }
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `copperline-${name}-`));
  const src = path.resolve(import.meta.dirname, '../../examples', example);
  for (const f of fs.readdirSync(src)) fs.copyFileSync(path.join(src, f), path.join(dir, f));
  const toml = path.join(dir, 'demo.toml');
  if (edit) fs.writeFileSync(toml, edit(fs.readFileSync(toml, 'utf8')));
  execFileSync(bin, ['build', toml, '-o', path.join(dir, 'demo.img')]);
  if (!bakePage(bin, path.join(dir, 'demo.img'), path.join(dir, 'demo.html'))) {
    console.log('built without the web player');
    process.exit(SKIP);
  }
  return {list, dir};
}
