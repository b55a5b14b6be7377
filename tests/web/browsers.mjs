// The browsers the page tests drive through puppeteer-core: Debian's Chromium and
// Firefox ESR, found on PATH (or CHROMIUM / FIREFOX). Exit code 77 means "skipped".
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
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
