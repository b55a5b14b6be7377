// The Copperline editor: the demo's parts, fields from the one field table,
// the live preview (the web core: the same build and player code as the
// native program), the timeline, undo and redo, saving. Where files come
// from and go is the host's: ServerHost (copperline edit's API) or LocalHost
// (the browser's pickers, drops and downloads, for the standalone page).
'use strict';
(function () {
  const $ = (id) => document.getElementById(id);
  const el = (tag, attrs, ...kids) => {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) {
      if (k === 'class') e.className = v;
      else if (k.startsWith('on')) e.addEventListener(k.slice(2), v);
      else if (v !== undefined && v !== null && v !== false) e.setAttribute(k, v === true ? '' : v);
    }
    for (const k of kids) if (k !== null && k !== undefined) e.append(k);
    return e;
  };
  const served = document.body.dataset.mode === 'served';
  const enc = new TextEncoder();
  const dec = new TextDecoder();
  const DIR = '/demo';

  // ---------------------------------------------------------------------------
  // The core (WebAssembly): builds, edits manifests, shows frames.
  // ---------------------------------------------------------------------------
  const canvas = $('preview');
  const ctx2d = canvas.getContext('2d');
  let M = null;
  const onFrame = [];
  // The preview's music: the player hands over the module; it sounds while
  // playing and not muted, through the same worklet as the baked pages (the
  // picture keeps real time: the preview is paced by the page's clock alone).
  const music = {
    bytes: null, loop: true, want: false, sent: false, pending: 0, replaying: false,
    ctx: null, node: null, gainNode: null, gain: 1, ready: null,
    load(bytes, loop) { this.bytes = bytes; this.loop = loop; this.pending = 0; this.sent = false; },
    play() { this.want = true; this.start(); },
    stop() {
      this.want = false;
      this.sent = false;
      if (this.node) this.node.port.postMessage({cmd: 'stop'});
    },
    pause(on) { if (this.sent) this.node.port.postMessage({cmd: on ? 'pause' : 'resume'}); },
    hide() {},
    skip(frames) {
      if (this.sent) this.node.port.postMessage({cmd: 'skip', frames});
      else this.pending += frames;
    },
    replay(on) { this.replaying = on; if (!on) this.start(); },
    volume(v) { this.gain = v; if (this.gainNode) this.gainNode.gain.value = muted() ? 0 : v; },
    mute() { if (this.gainNode) this.gainNode.gain.value = muted() ? 0 : this.gain; },
    start() {
      const text = document.getElementById('cl-worklet').textContent;
      if (!this.want || !this.bytes || this.sent || this.replaying || muted() || !text.trim()) return;
      if (!this.ctx) {
        this.ctx = new AudioContext({sampleRate: 44100});
        const url = 'data:text/javascript;charset=utf-8,' + encodeURIComponent(text);
        this.ready = this.ctx.audioWorklet.addModule(url).then(() => {
          this.node = new AudioWorkletNode(this.ctx, 'copperline-music', {numberOfInputs: 0, outputChannelCount: [2]});
          this.gainNode = this.ctx.createGain();
          this.gainNode.gain.value = this.gain;
          this.node.connect(this.gainNode).connect(this.ctx.destination);
        }).catch((e) => console.warn('copperline: no music: ' + e));
      }
      this.ctx.resume();
      this.sent = true;
      this.ready.then(() => {
        if (!this.node || !this.want) { this.sent = false; return; }
        this.node.port.postMessage({cmd: 'load', bytes: this.bytes, loop: this.loop, skip: this.pending});
        this.pending = 0;
      });
    },
  };
  const muted = () => document.getElementById('mute').checked;
  const coreReady = Promise.resolve(CopperlineEdit({
    print: (t) => console.log(t),
    printErr: (t) => console.warn(t),
    clPresent(p, w, h) {
      if (canvas.width !== w || canvas.height !== h) { canvas.width = w; canvas.height = h; }
      ctx2d.putImageData(new ImageData(new Uint8ClampedArray(M.HEAPU8.buffer, p, w * h * 4).slice(), w, h), 0, 0);
    },
    clNow: () => performance.now(),
    clShown() {},
    clTitle() {},
    clWaitGesture(wake) { wake(); },
    clMusic: music,
    clWarning(w) { addProblem('warning', w.text, w.field); },
    clFrame(f) { for (const cb of onFrame) cb(f); },
  })).then((m) => { M = m; m.FS.mkdir(DIR); return m; });

  const withStrings = (strs, fn) => {
    const ptrs = strs.map((s) => {
      const b = enc.encode(s), p = M._malloc(b.length + 1);
      M.HEAPU8.set(b, p);
      M.HEAPU8[p + b.length] = 0;
      return p;
    });
    try { return fn(...ptrs); } finally { ptrs.forEach((p) => M._free(p)); }
  };
  const withBytes = (bytes, fn) => {
    const p = M._malloc(Math.max(1, bytes.length));
    M.HEAPU8.set(bytes, p);
    try { return fn(p, bytes.length); } finally { M._free(p); }
  };
  const core = {
    error: () => M.UTF8ToString(M._cl_edit_error()),
    result: () => M.UTF8ToString(M._cl_edit_result()),
    fields: () => JSON.parse(M.UTF8ToString(M._cl_edit_fields())),
    set(text, key, value, quote) {
      return withStrings([text, key, value], (t, k, v) => M._cl_edit_set(t, k, v, quote ? 1 : 0))
        ? core.result() : null;
    },
    outside(text) { return withStrings([text], (t) => M._cl_edit_outside_cp1252(t)); },
    remove(text, key) {
      return withStrings([text, key], (t, k) => M._cl_edit_remove(t, k)) ? core.result() : null;
    },
    values(text) {
      return withStrings([text], (t) => M._cl_edit_values(t)) ? JSON.parse(core.result()) : null;
    },
    build(manifest) { return withStrings([DIR + '/' + manifest], (p) => M._cl_edit_build(p)) === 1; },
    image() { return M.HEAPU8.slice(M._cl_edit_image(), M._cl_edit_image() + M._cl_edit_image_size()); },
    unpack(bytes, dir) {
      return withBytes(bytes, (p, n) => withStrings([dir], (d) => M._cl_edit_unpack(p, n, d))) === 1;
    },
    addPicture(bytes, w, h, px) {
      withBytes(bytes, (p, n) => {
        const q = M._malloc(px.length * 4);
        M.HEAPU32.set(px, q >>> 2);
        M._cl_edit_add_picture(p, n, w, h, q);
        M._free(q);
      });
    },
    addBmp(bytes) { return withBytes(bytes, (p, n) => M._cl_edit_add_bmp(p, n)) === 1; },
    show(frame) { return M._cl_edit_show(frame); },
    play(frame) { return M.ccall('cl_edit_play', 'number', ['number'], [frame], {async: true}); },
    stop() { M._cl_edit_stop(); },
    writeFile(name, bytes) {
      const parts = name.split('/');
      let d = DIR;
      for (const p of parts.slice(0, -1)) {
        d += '/' + p;
        try { M.FS.mkdir(d); } catch (e) { /* there already */ }
      }
      M.FS.writeFile(DIR + '/' + name, bytes);
    },
    removeFile(name) { try { M.FS.unlink(DIR + '/' + name); } catch (e) { /* gone */ } },
    clearDir(dir) {
      const walk = (d) => {
        for (const n of M.FS.readdir(d)) {
          if (n === '.' || n === '..') continue;
          const p = d + '/' + n;
          if (M.FS.isDir(M.FS.stat(p).mode)) { walk(p); M.FS.rmdir(p); } else M.FS.unlink(p);
        }
      };
      walk(dir);
    },
    readDir(dir) {
      const out = new Map();
      const walk = (d, prefix) => {
        for (const n of M.FS.readdir(d)) {
          if (n === '.' || n === '..') continue;
          const p = d + '/' + n;
          if (M.FS.isDir(M.FS.stat(p).mode)) walk(p, prefix + n + '/');
          else out.set(prefix + n, M.FS.readFile(p));
        }
      };
      walk(dir, '');
      return out;
    },
  };

  // ---------------------------------------------------------------------------
  // Pictures: each picture file decoded once (by content) into the core's table.
  // ---------------------------------------------------------------------------
  const isPng = (b) => b.length >= 8 && b[0] === 0x89 && b[1] === 0x50 && b[2] === 0x4E && b[3] === 0x47;
  const isBmp = (b) => b.length >= 2 && b[0] === 0x42 && b[1] === 0x4D;
  const decodedKeys = new Map();  // file name -> the bytes decoded last (same array: no work)
  const thumbs = new Map();       // file name -> canvas
  const thumbOf = (w, h, px) => {
    const c = document.createElement('canvas');
    c.width = w; c.height = h;
    const id = new ImageData(w, h);
    for (let i = 0; i < w * h; ++i) {
      const p = px[i];
      id.data[4 * i] = (p >>> 16) & 255; id.data[4 * i + 1] = (p >>> 8) & 255;
      id.data[4 * i + 2] = p & 255; id.data[4 * i + 3] = p >>> 24;
    }
    c.getContext('2d').putImageData(id, 0, 0);
    return c;
  };
  // In the browser (standalone): the browser's PNG decoding, no colour
  // management, alpha kept apart from the colours where the canvas allows.
  const browserDecode = async (bytes) => {
    const bmp = await createImageBitmap(new Blob([bytes]),
                                        {colorSpaceConversion: 'none', premultiplyAlpha: 'none'});
    const c = document.createElement('canvas');
    c.width = bmp.width; c.height = bmp.height;
    const g = c.getContext('2d', {willReadFrequently: true});
    g.drawImage(bmp, 0, 0);
    const d = g.getImageData(0, 0, bmp.width, bmp.height).data;
    const px = new Uint32Array(bmp.width * bmp.height);
    for (let i = 0; i < px.length; ++i)
      px[i] = ((d[4 * i + 3] << 24) | (d[4 * i] << 16) | (d[4 * i + 1] << 8) | d[4 * i + 2]) >>> 0;
    return {w: bmp.width, h: bmp.height, px};
  };
  // Decodes one picture file into the core's table; an error line, or ''.
  const decodePicture = async (name, bytes) => {
    if (decodedKeys.get(name) === bytes) return '';
    if (!isPng(bytes) && !isBmp(bytes)) return 'not a PNG or BMP picture';
    let pic = null;
    try {
      if (served) {
        pic = await host.picture(name);
      } else if (isBmp(bytes)) {
        if (!core.addBmp(bytes)) return core.error();
        pic = await browserDecode(bytes).catch(() => null);  // for the thumbnail only
        decodedKeys.set(name, bytes);
        if (pic) thumbs.set(name, thumbOf(pic.w, pic.h, pic.px));
        return '';
      } else {
        pic = await browserDecode(bytes);
      }
    } catch (e) {
      return 'the picture does not decode (' + (e.message || e) + ')';
    }
    core.addPicture(bytes, pic.w, pic.h, pic.px);
    decodedKeys.set(name, bytes);
    thumbs.set(name, thumbOf(pic.w, pic.h, pic.px));
    return '';
  };

  // ---------------------------------------------------------------------------
  // Hosts: where the demo's files come from and where they go.
  // ---------------------------------------------------------------------------
  const saveBlob = (name, bytes, type) => {
    // Kept for the page tests (a download cannot be read back from the page).
    window.clLastDownload = {name, bytes: bytes.slice()};
    (window.clDownloads = window.clDownloads || []).push(window.clLastDownload);
    const url = URL.createObjectURL(new Blob([bytes], {type: type || 'application/octet-stream'}));
    const a = el('a', {href: url, download: name});
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 10000);
  };

  class LocalHost {
    constructor() { this.folder = 'demo'; }
    // Writes a file of the folder: the page's memory is the folder; the
    // manifest goes out as a download.
    async write(name, bytes, {overwrite} = {}) {
      if (!overwrite && S.files.has(name) && !confirm(`${name} exists. Replace it?`)) return false;
      S.files.set(name, bytes);
      return true;
    }
    async saveManifest(name, bytes) { saveBlob(name, bytes, 'application/toml'); return true; }
    async saveFile(name, bytes) { saveBlob(name.split('/').pop(), bytes, 'text/plain'); return true; }
    watch() {}
    async check() { return {ok: true}; }
  }

  class ServerHost {
    async json(url, init) {
      const r = await fetch(url, init);
      const j = await r.json().catch(() => ({error: r.statusText}));
      if (!r.ok) { const e = new Error(j.error || r.statusText); e.status = r.status; e.body = j; throw e; }
      return j;
    }
    async open() {
      const s = await this.json('/api/session');
      this.folder = s.folder;
      const list = await this.json('/api/files');
      const files = new Map();
      for (const f of list.files) {
        const r = await fetch('/api/file?name=' + encodeURIComponent(f.name));
        if (r.ok) files.set(f.name, new Uint8Array(await r.arrayBuffer()));
      }
      return {manifest: s.manifest, files, title: s.title};
    }
    async read(name) {
      const r = await fetch('/api/file?name=' + encodeURIComponent(name));
      if (!r.ok) return null;
      return new Uint8Array(await r.arrayBuffer());
    }
    async picture(name) {
      const r = await fetch('/api/picture?name=' + encodeURIComponent(name));
      if (!r.ok) {
        const j = await r.json().catch(() => ({}));
        throw new Error(j.error || r.statusText);
      }
      const b = await r.arrayBuffer();
      const h = new Uint32Array(b, 0, 3);
      return {w: h[0], h: h[1], px: new Uint32Array(b.slice(12))};
    }
    async write(name, bytes, {overwrite} = {}) {
      const put = (ov) => fetch('/api/file?name=' + encodeURIComponent(name) + (ov ? '&overwrite=1' : ''),
                               {method: 'PUT', body: bytes});
      let r = await put(overwrite);
      if (r.status === 409) {
        if (!confirm(`${name} exists in the folder. Replace it?`)) return false;
        r = await put(true);
      }
      if (!r.ok) {
        const j = await r.json().catch(() => ({}));
        throw new Error(j.error || r.statusText);
      }
      S.files.set(name, bytes);
      return true;
    }
    async saveManifest(name, bytes) { return this.write(name, bytes, {overwrite: true}); }
    async saveFile(name, bytes) { return this.write(name, bytes, {overwrite: true}); }
    // Whether a dropped file decodes as its kind, checked by the server before it is written.
    async check(kind, bytes) {
      return this.json(`/api/check?kind=${kind}`, {method: 'POST', body: bytes});
    }
    async watch(changed) {
      let seq = (await this.json('/api/events?since=0')).seq;
      while (!S.quit) {
        try {
          const e = await this.json('/api/events?since=' + seq);
          seq = e.seq;
          if (e.changed && e.changed.length) await changed(e.changed);
        } catch (err) {
          await new Promise((r) => setTimeout(r, 2000));
        }
      }
    }
    async release(kind, progress) {
      const {job} = await this.json('/api/release', {method: 'POST', headers: {'Content-Type': 'application/json'},
                                                     body: JSON.stringify({kind})});
      for (;;) {
        const s = await this.json('/api/release?job=' + job);
        progress(s);
        if (s.state !== 'running') return s;
        await new Promise((r) => setTimeout(r, 300));
      }
    }
  }
  const host = served ? new ServerHost() : new LocalHost();

  // ---------------------------------------------------------------------------
  // The editor's state
  // ---------------------------------------------------------------------------
  const S = {
    open: false,
    manifest: 'demo.toml',
    text: '',        // the manifest as edited
    saved: '',       // the manifest as last saved or opened
    files: new Map(),  // name -> bytes: every file of the folder
    doc: {},         // the manifest's values
    undo: [], redo: [],
    group: 'Screen and timing',
    selected: '',    // the selected field's key
    frame: 1,
    playing: null,   // the running play's promise
    buildError: '',
    stats: {builds: 0, last_build_ms: 0, last_show_ms: 0, max_setting_ms: 0, max_asset_ms: 0},
  };
  window.clEditor = S;  // for the page tests
  const stats = $('bench');

  const GROUPS = [
    ['Screen and timing', ['image', 'screen', 'switches']],
    ['Timeline', ['timeline']],
    ['Texts and fonts', ['texts', 'info', 'font8', 'font16', 'font32']],
    ['Raster', ['copper', 'separator_bars', 'starfield']],
    ['Pictures', ['logo', 'background']],
    ['3D', ['dots', 'vector', 'bouncing_bobs', 'bobs3d']],
    ['Music', ['music', 'library']],
    ['After exit', ['texts.after_exit']],
  ];
  const TIMELINE = ['bobs3d', 'dot_object', 'vector_object', 'logo', 'copper_bars', 'raster_bars',
    'background', 'starfield', 'scroller1', 'scroller2', 'bottom_line', 'top_line', 'info_pages',
    'bouncing_bobs'];
  const SWITCH_OF = {dot_object: 'dots', vector_object: 'vector', copper_bars: 'copper_bars',
    raster_bars: 'raster_bars', info_pages: 'info_pages'};
  let FIELDS = [];
  const byKey = new Map();

  // ---------------------------------------------------------------------------
  // Problems (build errors, warnings, refused input), each naming its field.
  // ---------------------------------------------------------------------------
  const problems = [];
  const keyIn = (text) => {
    const m = /(?:^|[:\s])([a-z0-9_]+\.[a-z0-9_]+)(?:\.[a-z0-9_]+)?:/.exec(text);
    return m && byKey.has(m[1]) ? m[1] : '';
  };
  function addProblem(kind, text, field) {
    if (kind === 'warning' && problems.some((p) => p.kind === kind && p.text === text)) return;
    problems.push({kind, text, field: field || keyIn(text)});
    drawProblems();
  }
  function clearProblems(kind) {
    for (let i = problems.length - 1; i >= 0; --i) if (problems[i].kind === kind) problems.splice(i, 1);
    drawProblems();
  }
  function drawProblems() {
    const ul = $('problem-list');
    ul.replaceChildren(...problems.map((p) => el('li', {
      class: p.kind, 'data-field': p.field || undefined,
      onclick: () => { if (p.field) selectField(p.field); },
    }, (p.field ? p.field + ': ' : '') + p.text.replace(/^.*?: ([a-z0-9_]+\.[a-z0-9_.]+): /, ''))));
    const bad = new Set(problems.filter((p) => p.kind === 'error').map((p) => p.field.split('.')[0]));
    for (const d of $('tree').children) d.classList.toggle('bad', groupTables(d.dataset.group).some((t) => bad.has(t)));
  }
  const groupTables = (g) => (GROUPS.find((x) => x[0] === g) || [0, []])[1].map((t) => t.split('.')[0]);

  // ---------------------------------------------------------------------------
  // Values: read from the manifest, written through the core's manifest edits.
  // ---------------------------------------------------------------------------
  const valueOf = (key) => {
    const [t, k] = key.split('.');
    const tab = S.doc[t];
    return tab && Object.prototype.hasOwnProperty.call(tab, k) ? tab[k] : undefined;
  };
  const num = (key, fallback) => {
    const v = valueOf(key);
    if (typeof v === 'number') return v;
    if (typeof v === 'boolean') return v ? 1 : 0;
    const f = byKey.get(key);
    return f && typeof f.default === 'number' ? f.default : fallback;
  };
  // The first character Windows-1252 has not (build refuses it), or ''.
  const outside = (s) => { const cp = core.outside(s); return cp ? String.fromCodePoint(Math.min(cp, 0x10FFFF)) : ''; };

  // Applies edits ([key, value-as-TOML | null to remove, quote]) as one step.
  function edit(edits, why) {
    let t = S.text;
    for (const [key, value, quote] of edits) {
      const n = value === null ? core.remove(t, key) : core.set(t, key, value, quote);
      if (n === null) { addProblem('error', core.error(), key.split('.').slice(0, 2).join('.')); return false; }
      t = n;
    }
    if (t === S.text) return true;
    S.undo.push({text: S.text, files: []});
    S.redo = [];
    setText(t, why || 'setting');
    return true;
  }
  // A text file of the folder edited in its text box, as one step.
  function editFile(name, bytes) {
    S.undo.push({text: S.text, files: [[name, S.files.get(name)]]});
    S.redo = [];
    S.edited.add(name);
    S.files.set(name, bytes);
    core.writeFile(name, bytes);
    refresh('setting');
  }
  // Undo and redo: each step holds the manifest's text and the files it changed, as before it.
  function step(from, to) {
    if (!from.length) return;
    const e = from.pop();
    to.push({text: S.text, files: e.files.map(([n]) => [n, S.files.get(n)])});
    for (const [n, b] of e.files) { S.files.set(n, b); core.writeFile(n, b); }
    setText(e.text, 'undo');
  }
  function setText(t, kind) {
    S.text = t;
    const doc = core.values(t);
    if (doc) S.doc = doc;
    refresh(kind);
  }
  function undo() { step(S.undo, S.redo); }
  function redo() { step(S.redo, S.undo); }

  // ---------------------------------------------------------------------------
  // Build and preview
  // ---------------------------------------------------------------------------
  let rebuildQueued = null;
  // Ends a play and waits for its run to return (the core takes nothing else meanwhile).
  async function stopPlay() {
    if (!S.playing) return;
    S.halting = true;
    core.stop();
    try { await S.playing; } finally { S.halting = false; }
  }
  function totalFrames() {
    const len = num('timeline.length_seconds', 0), sec = num('timeline.second_length', 59);
    return Math.max(1, len > 0 ? (len + 1) * (sec + 1) - 1 : 60 * (sec + 1));
  }
  function showWhere() {
    const sec = num('timeline.second_length', 59) + 1;
    $('where').textContent = `frame ${S.frame}  second ${Math.floor(S.frame / Math.max(1, sec))}`;
    $('scrub').value = S.frame;
    const cur = $('cursor');
    if (cur) cur.style.left = (110 + S.frame / totalFrames() * laneWidth()) + 'px';
  }
  async function rebuild(kind) {
    if (rebuildQueued) { rebuildQueued.again = kind; return rebuildQueued.done; }
    const job = {again: null};
    job.done = (async () => {
      const wasPlaying = !!S.playing;
      await stopPlay();
      let k = kind;
      do {
        job.again = null;
        const t0 = performance.now();
        core.writeFile(S.manifest, enc.encode(S.text));
        clearProblems('error');
        clearProblems('warning');
        const ok = core.build(S.manifest);
        const t1 = performance.now();
        S.stats.builds++;
        S.stats.last_build_ms = t1 - t0;
        if (!ok) {
          S.buildError = core.error();
          addProblem('error', S.buildError);
          $('status').textContent = 'build failed: the preview shows the last good build';
        } else {
          S.buildError = '';
          // Only a build's own message goes: a release's or a save's stays.
          if (/^build failed/.test($('status').textContent)) $('status').textContent = '';
          if (!wasPlaying) core.show(S.frame);
        }
        const ms = performance.now() - t0;
        S.stats.last_show_ms = performance.now() - t1;
        const slot = k === 'asset' ? 'max_asset_ms' : 'max_setting_ms';
        if (k !== 'open') S.stats[slot] = Math.max(S.stats[slot], ms);
        stats.textContent = JSON.stringify(S.stats);
        k = job.again;
      } while (k);
      rebuildQueued = null;
      if (wasPlaying || job.playAfter) play();
    })();
    rebuildQueued = job;
    return job.done;
  }
  function play() {
    if (rebuildQueued) { rebuildQueued.playAfter = true; return; }
    if (S.playing || !S.open) return;
    $('play').innerHTML = '&#10073;&#10073;';
    let from = S.frame;
    const loop = () => $('loop').checked;
    const lo = () => Math.max(1, +$('loop-from').value || 1), hi = () => Math.max(lo() + 1, +$('loop-to').value || 2);
    if (loop() && (from < lo() || from >= hi())) from = lo();
    const tick = (f) => {
      S.frame = f;
      showWhere();
      if (loop() && f >= hi()) core.stop();
    };
    onFrame.push(tick);
    S.playing = core.play(from).then(() => {
      onFrame.splice(onFrame.indexOf(tick), 1);
      S.playing = null;
      $('play').innerHTML = '&#9654;';
      if (loop() && !S.paused && !S.halting && S.frame >= hi()) { S.frame = lo(); play(); }
    });
    S.paused = false;
  }
  async function pause() { S.paused = true; await stopPlay(); }
  async function seek(frame) {
    S.frame = Math.max(1, Math.min(totalFrames(), Math.round(frame)));
    const again = !!S.playing;
    await stopPlay();
    if (again) play(); else if (S.open) core.show(S.frame);
    showWhere();
  }

  // ---------------------------------------------------------------------------
  // The parts, the fields
  // ---------------------------------------------------------------------------
  function drawTree() {
    $('tree').replaceChildren(...GROUPS.map(([g]) => el('div', {
      'data-group': g, class: g === S.group ? 'sel' : '',
      onclick: () => { S.group = g; drawTree(); drawFields(); },
    }, g)));
    drawProblems();
  }
  function inGroup(f, g) {
    const ts = (GROUPS.find((x) => x[0] === g) || [0, []])[1];
    return ts.some((t) => t.includes('.') ? f.key === t : f.key.startsWith(t + '.') && f.key !== 'texts.after_exit');
  }
  function selectField(key) {
    for (const [name] of GROUPS) if (inGroup({key}, name)) { S.group = name; break; }
    S.selected = key;
    drawTree();
    drawFields();
    const c = document.querySelector(`#fields [data-key="${key}"]`);
    if (c) { c.scrollIntoView({block: 'center'}); c.focus(); }
  }

  const fileKinds = {
    picture: /\.(png|bmp)$/i, logo: /\.(png|bmp|gif|avi|mov|mp4|mkv|webm|mpg|mpeg)$/i,
    music: /\.(mod|xm|s3m|it|mptm|sid|v2m|xmr)$/i, library: /\.dll$/i, text: /\.txt$/i, object: /\.txt$/i,
  };
  // A single-byte text file as the text box shows it (bytes as U+0000..U+00FF).
  const latin1 = (b) => {
    let s = '';
    for (let i = 0; i < b.length; i += 0x4000) s += String.fromCharCode(...b.subarray(i, i + 0x4000));
    return s;
  };
  const areaFile = (v) => (typeof v === 'string' ? v : v && typeof v.file === 'string' ? v.file : '');

  // One field's control(s); every input carries data-key.
  function control(f) {
    const key = f.key;
    const v = valueOf(key);
    const set = (value, quote) => edit([[key, value, quote]]);
    const t = f.type;
    if (t === 'switch') {
      const on = v === undefined ? !!f.default : v === true || (typeof v === 'number' && v !== 0);
      return [el('input', {type: 'checkbox', 'data-key': key, checked: on,
        onchange: (e) => set(e.target.checked ? 'true' : 'false')})];
    }
    if (t === 'colour') {
      let hex = '#000000';
      const c = v === undefined ? f.default : v;
      if (typeof c === 'string' && /^#[0-9a-f]{6}$/i.test(c)) hex = c;
      else if (typeof c === 'number') hex = '#' + [c & 255, (c >> 8) & 255, (c >> 16) & 255].map((x) => x.toString(16).padStart(2, '0')).join('');
      else if (Array.isArray(c)) hex = '#' + c.map((x) => (+x).toString(16).padStart(2, '0')).join('');
      return [el('input', {type: 'color', 'data-key': key, value: hex.toLowerCase(),
        onchange: (e) => set(JSON.stringify(e.target.value.toUpperCase()))})];
    }
    if (t === 'integer' || t === 'float' || t === 'length') {
      const cur = typeof v === 'number' ? v : typeof v === 'boolean' ? +v : (typeof f.default === 'number' ? f.default : '');
      const write = (x) => {
        if (x === '' || x === null) { set(null); return; }
        const n = Number(x);
        if (!Number.isFinite(n)) return;
        set(t === 'float' ? (Number.isInteger(n) ? n.toFixed(1) : String(n)) : String(Math.round(n)));
      };
      if (f.choices && f.choices.length) {
        const opts = f.choices.map((c) => el('option', {value: c.value, selected: +c.value === +cur}, `${c.value}: ${c.name}`));
        if (!f.choices.some((c) => +c.value === +cur)) opts.push(el('option', {value: cur, selected: true}, String(cur)));
        return [el('select', {'data-key': key, onchange: (e) => write(e.target.value)}, ...opts)];
      }
      const box = el('input', {type: 'number', 'data-key': key, value: cur, step: t === 'float' ? 'any' : 1,
        placeholder: t === 'length' ? 'from the content' : '',
        onchange: (e) => write(e.target.value)});
      if (f.min !== null && f.max !== null && f.max - f.min <= 100000) {
        const slider = el('input', {type: 'range', min: f.min, max: f.max, step: t === 'float' ? (f.max - f.min) / 1000 : 1,
          value: cur, 'data-key': key, 'data-part': 'slider',
          oninput: (e) => { box.value = e.target.value; },
          onchange: (e) => write(e.target.value)});
        return [slider, box];
      }
      return [box];
    }
    if (t === 'string' || t === 'hex string') {
      return [el('input', {type: 'text', 'data-key': key, value: v === undefined ? '' : String(v),
        onchange: (e) => set(e.target.value === '' ? null : (t === 'integer' ? e.target.value : JSON.stringify(e.target.value)),
                             false)})];
    }
    if (t === 'area') return areaControl(f, v);
    return [el('span', {}, String(v))];
  }

  function areaControl(f, v) {
    const key = f.key;
    const text = f.kind === 'text' || f.kind === 'object';
    const out = [];
    const inline = typeof v === 'string' && text ? v : v && typeof v === 'object' && typeof v.text === 'string' ? v.text : null;
    if (text && (inline !== null || v === undefined) && !f.choices.length) {
      const ta = el('textarea', {'data-key': key, maxlength: f.size - 1, rows: f.size > 64 ? 4 : 1});
      ta.value = inline || '';
      ta.addEventListener('change', () => {
        const bad = outside(ta.value);
        if (bad) {
          addProblem('info', `"${bad}" is not a Windows-1252 character; the text was not taken`, key);
          ta.value = inline || '';
          return;
        }
        if (v && typeof v === 'object') edit([[key + '.text', ta.value, true]]);
        else edit([[key, ta.value === '' && v === undefined ? null : ta.value, true]]);
      });
      out.push(ta);
      return out;
    }
    if (f.choices.length) {  // texts with a meaning (dot shapes)
      const cur = inline || '';
      const opts = [el('option', {value: ''}, '(none)'), ...f.choices.map((c) => el('option', {value: c.value, selected: c.value === cur}, c.name))];
      if (cur && !f.choices.some((c) => c.value === cur)) opts.push(el('option', {value: cur, selected: true}, cur));
      out.push(el('select', {'data-key': key, onchange: (e) => edit([[key, e.target.value || null, true]])}, ...opts));
      return out;
    }
    // A file of the folder; a text file also in a text box of its own.
    const cur = areaFile(v);
    if (text && cur && S.files.has(cur)) {
      const bytes = S.files.get(cur);
      const ta = el('textarea', {'data-key': key, 'data-part': 'content', rows: 4});
      ta.value = latin1(bytes);
      ta.addEventListener('change', () => {
        const bad = outside(ta.value);
        if (bad) {
          addProblem('info', `"${bad}" is not a Windows-1252 character; the text was not taken`, key);
          ta.value = latin1(bytes);
          return;
        }
        editFile(cur, Uint8Array.from(ta.value, (c) => c.charCodeAt(0)));
      });
      out.push(ta);
    }
    const re = fileKinds[f.kind] || /./;
    const names = [...S.files.keys()].filter((n) => re.test(n) || n === cur).sort();
    const sel = el('select', {'data-key': key, onchange: (e) => chooseFile(f, e.target.value)},
      el('option', {value: ''}, '(none)'), ...names.map((n) => el('option', {value: n, selected: n === cur}, n)));
    out.unshift(sel);
    if (thumbs.has(cur)) {
      const th = thumbs.get(cur);
      const c = el('canvas', {class: 'thumb', width: th.width, height: th.height, title: `${th.width} x ${th.height}`});
      const g = c.getContext('2d');
      g.drawImage(th, 0, 0);
      // Font pictures: the cells.
      const cell = {font8: 8, font16: 16, font32: 32}[key.split('.')[0]];
      if (cell) {
        g.strokeStyle = 'rgba(255,204,38,0.5)';
        for (let x = cell; x < th.width; x += cell) { g.beginPath(); g.moveTo(x + 0.5, 0); g.lineTo(x + 0.5, th.height); g.stroke(); }
        for (let y = cell; y < th.height; y += cell) { g.beginPath(); g.moveTo(0, y + 0.5); g.lineTo(th.width, y + 0.5); g.stroke(); }
      }
      out.push(c);
    }
    return out;
  }

  function chooseFile(f, name) {
    const v = valueOf(f.key);
    if (!name) return edit([[f.key, null]]);
    if (v && typeof v === 'object') {
      // An area unpack kept packed names its payload and the digest of the file it stands
      // for: another file is packed anew (pack = true), without them.
      if (v.packed !== undefined && v.file !== name)
        return edit([[f.key + '.file', name, true], [f.key + '.packed', null], [f.key + '.digest', null],
                     [f.key + '.pack', 'true', false]], 'asset');
      return edit([[f.key + '.file', name, true]], 'asset');
    }
    const text = f.kind === 'text' || f.kind === 'object';
    return edit([[f.key, text ? `{ file = ${JSON.stringify(name)} }` : JSON.stringify(name), false]], 'asset');
  }

  function drawFields() {
    const box = $('fields');
    const list = FIELDS.filter((f) => inGroup(f, S.group));
    const kids = [];
    let table = '';
    for (const f of list) {
      const t = f.key.split('.')[0];
      if (t !== table) { table = t; kids.push(el('h3', {}, '[' + t + ']')); }
      const set = valueOf(f.key) !== undefined;
      const row = el('div', {class: 'field' + (f.key === S.selected ? ' sel' : ''), 'data-field': f.key},
        el('div', {class: 'name'}, el('b', {}, f.key.split('.')[1]),
          el('span', {}, f.unit ? el('i', {}, f.unit + ' ') : null, set ? el('button', {class: 'reset', title: 'back to the default (remove the key)',
            onclick: () => edit([[f.key, null]])}, 'default') : null)),
        el('div', {class: 'ctl'}, ...control(f)),
        el('div', {class: 'help'}, f.help));
      if (f.type === 'area' && f.kind !== 'text' && f.kind !== 'object') {
        row.addEventListener('dragover', (e) => { e.preventDefault(); e.stopPropagation(); row.classList.add('drop'); });
        row.addEventListener('dragleave', () => row.classList.remove('drop'));
        row.addEventListener('drop', (e) => {
          e.preventDefault(); e.stopPropagation(); row.classList.remove('drop');
          dropFiles([...e.dataTransfer.files], f);
        });
      }
      kids.push(row);
    }
    const scroll = box.scrollTop;
    box.replaceChildren(...kids);
    box.scrollTop = scroll;
  }

  // ---------------------------------------------------------------------------
  // The timeline
  // ---------------------------------------------------------------------------
  const laneWidth = () => Math.max(100, $('lanes').clientWidth - 114);
  function drawTimeline() {
    const lanes = $('lanes');
    const sec = num('timeline.second_length', 59) + 1;
    const len = Math.max(1, totalFrames() / sec);
    const pxs = laneWidth() / len;
    $('tl-length').value = num('timeline.length_seconds', 0);
    $('tl-second').value = num('timeline.second_length', 59);
    const kids = [];
    for (const name of TIMELINE) {
      const start = num(`timeline.${name}_start`, 0), stop = num(`timeline.${name}_stop`, 0);
      const sw = num(`switches.${SWITCH_OF[name] || name}`, 0);
      const from = start, to = stop > 0 ? stop : len;
      const block = el('div', {class: 'block' + (sw ? '' : ' off'), 'data-key': `timeline.${name}_start`,
        title: `${name}: ${start > 0 ? 'from second ' + start : 'not scheduled'}${stop > 0 ? ' to ' + stop : ''}${sw ? '' : ' (switched off)'}`});
      block.style.left = (from * pxs) + 'px';
      block.style.width = Math.max(3, (to - from) * pxs) + 'px';
      block.addEventListener('mousedown', (e) => {
        e.preventDefault();
        const x0 = e.clientX;
        let d = 0;
        const move = (ev) => {
          d = Math.round((ev.clientX - x0) / pxs);
          d = Math.max(-start, d);
          block.style.left = ((from + d) * pxs) + 'px';
          $('status').textContent = `${name}: from second ${start + d}` + (stop > 0 ? ` to ${stop + d}` : '');
        };
        const up = () => {
          window.removeEventListener('mousemove', move);
          window.removeEventListener('mouseup', up);
          if (d === 0) return;
          const edits = [[`timeline.${name}_start`, String(start + d)]];
          if (stop > 0) edits.push([`timeline.${name}_stop`, String(stop + d)]);
          edit(edits, 'setting');
        };
        window.addEventListener('mousemove', move);
        window.addEventListener('mouseup', up);
      });
      kids.push(el('div', {class: 'lane', 'data-lane': name},
        el('span', {class: 'label', onclick: () => selectField(`timeline.${name}_start`)}, name), block));
    }
    kids.push(el('div', {id: 'cursor'}));
    lanes.replaceChildren(...kids);
    showWhere();
  }
  $('lanes').addEventListener('click', (e) => {
    if (e.target.classList.contains('block') || e.target.classList.contains('label')) return;
    const r = $('lanes').getBoundingClientRect();
    const x = e.clientX - r.left - 114;
    if (x >= 0) seek(x / laneWidth() * totalFrames());
  });
  for (const id of ['tl-length', 'tl-second']) {
    $(id).addEventListener('change', (e) => edit([[e.target.dataset.key, String(Math.round(+e.target.value || 0))]]));
  }

  // ---------------------------------------------------------------------------
  // Refresh after a change
  // ---------------------------------------------------------------------------
  function refreshTitle() {
    const dirty = S.text !== S.saved || dirtyFiles().length > 0;
    document.title = (dirty ? '* ' : '') + S.manifest + ' - Copperline editor';
    $('save').disabled = !dirty && !S.open;
    $('undo').disabled = !S.undo.length;
    $('redo').disabled = !S.redo.length;
  }
  function refresh(kind) {
    refreshTitle();
    $('scrub').max = totalFrames();
    drawFields();
    drawTimeline();
    rebuild(kind);
  }

  // ---------------------------------------------------------------------------
  // Opening
  // ---------------------------------------------------------------------------
  async function openFiles(files, manifest) {
    await stopPlay();
    core.clearDir(DIR);
    S.files = new Map();
    for (const [n, b] of files) { S.files.set(n, b); core.writeFile(n, b); }
    for (const [n, b] of files) if (isPng(b) || isBmp(b)) await decodePicture(n, b);
    S.manifest = manifest;
    S.saved = S.text = dec.decode(S.files.get(manifest) || new Uint8Array());
    S.undo = []; S.redo = [];
    S.edited = new Set();
    S.fileSaved = new Map(S.files);
    S.frame = Math.min(S.frame, 1);
    S.open = true;
    S.opened = (S.opened || 0) + 1;
    document.body.classList.add('open');
    problems.length = 0;
    const doc = core.values(S.text);
    if (!doc) addProblem('error', S.manifest + ': ' + core.error());
    S.doc = doc || {};
    refresh('open');
    await rebuildQueued?.done;
  }
  const pickManifest = (names) => names.includes('demo.toml') ? 'demo.toml' :
    names.filter((n) => /\.toml$/i.test(n)).sort((a, b) => a.split('/').length - b.split('/').length || a.localeCompare(b))[0];

  const mayDiscard = () => !S.open || (S.text === S.saved && !dirtyFiles().length) ||
    confirm('Open another demo and lose the unsaved changes?');
  async function openFolder(fileList) {
    if (!mayDiscard()) return;
    const files = new Map();
    for (const f of fileList) {
      const rel = (f.webkitRelativePath || f.name).split('/');
      const name = rel.length > 1 ? rel.slice(1).join('/') : rel[0];
      files.set(name, new Uint8Array(await f.arrayBuffer()));
    }
    const m = pickManifest([...files.keys()]);
    if (!m) { addProblem('error', 'the folder holds no manifest (.toml)'); return; }
    host.folder = (fileList[0]?.webkitRelativePath || '').split('/')[0] || 'demo';
    await openFiles(files, m);
  }
  async function openImage(file) {
    if (!mayDiscard()) return;
    const bytes = new Uint8Array(await file.arrayBuffer());
    await stopPlay();
    // Unpacked once to find its pictures, which the browser decodes, then
    // again with them known (unpack marks pictures it cannot decode raw).
    core.clearDir(DIR);
    if (!core.unpack(bytes, DIR)) { addProblem('error', file.name + ': ' + core.error()); return; }
    for (const [n, b] of core.readDir(DIR)) if (isPng(b) || isBmp(b)) await decodePicture(n, b);
    core.clearDir(DIR);
    core.unpack(bytes, DIR);
    host.folder = file.name.replace(/\.[^.]*$/, '') || 'demo';
    await openFiles(core.readDir(DIR), 'demo.toml');
  }

  // ---------------------------------------------------------------------------
  // Dropped assets
  // ---------------------------------------------------------------------------
  const kindOfName = (n) => /\.(png|bmp)$/i.test(n) ? 'picture' : /\.(mod|xm|s3m|it|mptm)$/i.test(n) ? 'module' :
    /\.sid$/i.test(n) ? 'sid' : /\.toml$/i.test(n) ? 'manifest' : /\.txt$/i.test(n) ? 'text' : '';
  // XM, IT (and MPTM), S3M by their headers; MOD by its tag at 1080.
  const moduleSignature = (b) => {
    const at = (o, n) => String.fromCharCode(...b.subarray(o, o + n));
    return at(0, 17) === 'Extended Module: ' || at(0, 4) === 'IMPM' || at(44, 4) === 'SCRM' ||
      (b.length >= 1084 && /^(M\.K\.|M!K!|M&K!|FLT[48]|[2-9]CHN|[1-3][0-9]CH|CD81|OKTA|OCTA|TDZ[1-9])$/.test(at(1080, 4)));
  };
  const plain = (n) => n.replace(/^.*[\\/]/, '').replace(/[^A-Za-z0-9._-]/g, '_');
  async function dropFiles(list, field) {
    if (!S.open) {
      if (list.length === 1 && !kindOfName(list[0].name)) return openImage(list[0]);
      if (list.some((f) => /\.toml$/i.test(f.name))) return openFolder(list);
      return openImage(list[0]);
    }
    for (const f of list) {
      const name = plain(f.name);
      const bytes = new Uint8Array(await f.arrayBuffer());
      const kind = kindOfName(name);
      if (!kind || kind === 'manifest') { addProblem('info', `${name}: not a picture, module or SID tune; not used`); continue; }
      // The file must decode as what it claims to be before it is used.
      if (kind === 'picture' && !served) {
        const why = isPng(bytes) || isBmp(bytes) ? await browserDecode(bytes).then(() => '', (e) => String(e.message || e)) : 'not a PNG or BMP picture';
        if (why) { addProblem('info', `${name}: the picture does not decode (${why}); not used`, field?.key); continue; }
      }
      if (kind === 'module' && !served && !moduleSignature(bytes)) {
        addProblem('info', `${name}: not a module the player can load; not used`, field?.key); continue;
      }
      if (kind === 'sid' && !/^[PR]SID/.test(dec.decode(bytes.slice(0, 4)))) {
        addProblem('info', `${name}: not a SID tune; not used`, field?.key); continue;
      }
      if (served) {
        const c = await host.check(kind, bytes).catch((e) => ({ok: false, error: e.message}));
        if (!c.ok) { addProblem('info', `${name}: ${c.error}; not used`, field?.key); continue; }
      }
      if (S.files.has(name) && S.files.get(name).length === bytes.length && S.files.get(name).every((b, i) => b === bytes[i])) {
        // The same file: nothing to copy.
      } else if (!(await host.write(name, bytes, {}))) {
        continue;
      }
      S.files.set(name, bytes);
      core.writeFile(name, bytes);
      if (kind === 'picture') {
        const why = await decodePicture(name, bytes);
        if (why) { addProblem('info', `${name}: ${why}; not used`, field?.key); continue; }
      }
      const target = field || (kind === 'picture' ? byKey.get('logo.picture') : byKey.get('music.data'));
      if (target) {
        chooseFile(target, name);
        if (kind !== 'picture' && target.key === 'music.data')
          edit([['music.player_kind', kind === 'sid' ? '3' : '0']], 'asset');
      }
    }
    drawFields();
  }

  // ---------------------------------------------------------------------------
  // Saving, downloads, releases
  // ---------------------------------------------------------------------------
  // The text files edited in the page since they were saved or opened.
  const dirtyFiles = () => [...(S.edited || [])].filter((n) => S.files.get(n) !== S.fileSaved.get(n));
  async function save() {
    if (!S.open) return;
    const bytes = enc.encode(S.text);
    try {
      const names = [];
      for (const n of dirtyFiles()) {
        const b = S.files.get(n);
        if (await host.saveFile(n, b)) { S.fileSaved.set(n, b); names.push(n); }
      }
      if (await host.saveManifest(S.manifest.split('/').pop(), bytes)) {
        S.files.set(S.manifest, bytes);
        S.saved = S.text;
        $('status').textContent = 'saved ' + [S.manifest, ...names].join(', ');
      }
    } catch (e) {
      addProblem('error', 'save: ' + e.message);
    }
    refreshTitle();
  }
  const crcTable = (() => {
    const t = new Uint32Array(256);
    for (let n = 0; n < 256; ++n) {
      let c = n;
      for (let k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
      t[n] = c >>> 0;
    }
    return t;
  })();
  const crc32 = (b) => {
    let c = 0xFFFFFFFF;
    for (let i = 0; i < b.length; ++i) c = crcTable[(c ^ b[i]) & 255] ^ (c >>> 8);
    return (c ^ 0xFFFFFFFF) >>> 0;
  };
  // A zip of stored entries (no compression), each with its CRC-32.
  function zip(entries) {
    const parts = [], central = [];
    let off = 0;
    const u16 = (v) => [v & 255, (v >>> 8) & 255];
    const u32 = (v) => [v & 255, (v >>> 8) & 255, (v >>> 16) & 255, (v >>> 24) & 255];
    for (const [name, data] of entries) {
      const n = enc.encode(name), crc = crc32(data);
      const head = [...u16(20), ...u16(0x0800), ...u16(0), ...u16(0), ...u16(0x21), ...u32(crc),
        ...u32(data.length), ...u32(data.length), ...u16(n.length), ...u16(0)];
      parts.push(new Uint8Array([...u32(0x04034b50), ...head]), n, data);
      central.push(new Uint8Array([...u32(0x02014b50), ...u16(20), ...head, ...u16(0), ...u16(0), ...u16(0),
        ...u32(0), ...u32(off)]), n);
      off += 30 + n.length + data.length;
    }
    const csize = central.reduce((s, p) => s + p.length, 0);
    const end = new Uint8Array([...u32(0x06054b50), ...u16(0), ...u16(0), ...u16(entries.length),
      ...u16(entries.length), ...u32(csize), ...u32(off), ...u16(0)]);
    const all = new Uint8Array(off + csize + end.length);
    let at = 0;
    for (const p of [...parts, ...central, end]) { all.set(p, at); at += p.length; }
    return all;
  }
  const stem = () => (host.folder || 'demo').split('/').pop().replace(/[^A-Za-z0-9._-]/g, '_') || 'demo';
  function imageBytes() {
    if (S.buildError) { addProblem('error', 'the manifest does not build: ' + S.buildError); return null; }
    return core.image();
  }
  $('dl-image').addEventListener('click', () => { const b = imageBytes(); if (b) saveBlob(stem() + '.img', b); });
  $('dl-zip').addEventListener('click', () => {
    const files = new Map(S.files);
    files.set(S.manifest, enc.encode(S.text));
    saveBlob(stem() + '.zip', zip([...files].map(([n, b]) => [stem() + '/' + n, b])), 'application/zip');
  });
  $('dl-page').addEventListener('click', () => {
    if (imageBytes()) bakePage().then((html) => html && saveBlob(stem() + '.html', enc.encode(html), 'text/html'));
  });
  // The web page of the image, made in the browser: page.html's template with
  // the web player, the image and the picture table (every picture decoded here).
  async function bakePage() {
    const tpl = $('cl-page-template').textContent.replace(/<\\\/script/gi, '<' + '/script');
    const player = $('cl-player').textContent;
    if (!tpl.trim() || !player.trim()) { addProblem('error', 'this editor page carries no web player'); return null; }
    await stopPlay();
    if (!M._cl_edit_page_data()) { addProblem('error', core.error()); return null; }
    const d = JSON.parse(core.result());
    const html = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
    const marks = {WORKLET: d.modules ? $('cl-worklet').textContent : '', PLAYER: player,
      DATA: JSON.stringify(d.data), TITLE: html(d.title) || 'Copperline', EXITKEY: String(d.exit_key)};
    // Each mark replaced once, in one pass, as bake does.
    const out = tpl.replace(/@([A-Z]+)@/g, (m, k) => (k in marks ? marks[k] : m));
    if (!S.playing) core.show(S.frame);
    return out;
  }
  // One release at a time (the server takes one): the buttons wait while it runs.
  const releaseButtons = [...document.querySelectorAll('[data-release]')];
  const RELEASE_NAME = {image: 'the image', page: 'the web page', program: 'the program', mp4: 'the MP4 video'};
  for (const b of releaseButtons) {
    b.addEventListener('click', async () => {
      const kind = b.dataset.release, what = RELEASE_NAME[kind];
      for (const x of releaseButtons) x.disabled = true;
      try {
        if (S.text !== S.saved || dirtyFiles().length) await save();
        $('status').textContent = `${b.textContent}: starting`;
        const s = await host.release(kind, (p) => {
          $('status').textContent = `${b.textContent}: ${Math.round((p.progress || 0) * 100)}%`;
        });
        if (s.state === 'done') { $('status').textContent = `${what}: ${s.path}`; addProblem('info', `${what} written to ${s.path}`); }
        else { $('status').textContent = `${b.textContent}: failed`; addProblem('error', `${what}: ${s.error}`); }
      } catch (e) {
        $('status').textContent = `${b.textContent}: failed`;
        addProblem('error', `${what}: ${e.message}`);
      } finally {
        for (const x of releaseButtons) x.disabled = false;
      }
    });
  }
  // Quit (served): ends the editor's server, as its help says; the page stays, inert.
  $('quit').addEventListener('click', async () => {
    if ((S.text !== S.saved || dirtyFiles().length) && !confirm('Quit and lose the unsaved changes?')) return;
    try {
      await host.json('/api/quit', {method: 'POST'});
    } catch (e) { addProblem('error', 'quit: ' + e.message); return; }
    S.quit = true;
    S.saved = S.text;  // nothing to ask when the tab closes
    for (const x of document.querySelectorAll('#bar button')) x.disabled = true;
    $('notice-text').textContent = 'The editor has ended: close this tab. To edit again, run copperline edit ' +
      (host.folder || '') + '.';
    for (const id of ['notice-reload', 'notice-keep']) $(id).style.display = 'none';  // buttons are inline-block
    $('notice').hidden = false;
  });

  // ---------------------------------------------------------------------------
  // Outside edits (served): reload at once, or ask while edits are unsaved.
  // ---------------------------------------------------------------------------
  async function changedOnDisk(names) {
    const fresh = new Map();
    for (const n of names) fresh.set(n, await host.read(n));
    const manifestChanged = fresh.has(S.manifest) && fresh.get(S.manifest) &&
      dec.decode(fresh.get(S.manifest)) !== S.saved;
    const kept = dirtyFiles();
    for (const [n, b] of fresh) {
      if (n === S.manifest || kept.includes(n)) continue;
      if (b) S.fileSaved.set(n, b);
      if (b) { S.files.set(n, b); core.writeFile(n, b); if (isPng(b) || isBmp(b)) await decodePicture(n, b); }
      else { S.files.delete(n); core.removeFile(n); }
    }
    if (!manifestChanged) { rebuild('asset'); drawFields(); return; }
    const take = () => {
      const b = fresh.get(S.manifest);
      S.files.set(S.manifest, b);
      S.undo.push({text: S.text, files: []});
      S.saved = dec.decode(b);
      setText(S.saved, 'asset');
      $('notice').hidden = true;
    };
    if (S.text === S.saved) { take(); return; }
    $('notice-text').textContent = `${S.manifest} changed on disk while you have unsaved edits.`;
    $('notice').hidden = false;
    $('notice-reload').onclick = take;
    $('notice-keep').onclick = () => { $('notice').hidden = true; };
  }

  // ---------------------------------------------------------------------------
  // Wiring
  // ---------------------------------------------------------------------------
  $('save').addEventListener('click', save);
  $('undo').addEventListener('click', undo);
  $('redo').addEventListener('click', redo);
  $('play').addEventListener('click', () => (S.playing ? pause() : play()));
  $('mute').addEventListener('change', () => { music.mute(); if (!muted()) music.start(); });
  $('step').addEventListener('click', async () => { await pause(); seek(S.frame + 1); });
  $('scrub').addEventListener('input', (e) => { S.frame = +e.target.value; showWhere(); });
  $('scrub').addEventListener('change', (e) => seek(+e.target.value));
  $('open-folder').addEventListener('change', (e) => { if (e.target.files.length) openFolder([...e.target.files]); });
  $('open-files').addEventListener('change', (e) => { if (e.target.files.length) openFolder([...e.target.files]); });
  $('open-image').addEventListener('change', (e) => { if (e.target.files.length) openImage(e.target.files[0]); });
  document.addEventListener('keydown', (e) => {
    const mod = e.ctrlKey || e.metaKey;
    const typing = /^(INPUT|TEXTAREA|SELECT)$/.test(document.activeElement?.tagName || '');
    if (!mod && !typing && e.code === 'Space' && S.open) {  // play / pause
      e.preventDefault();
      if (S.playing) pause(); else play();
      return;
    }
    if (!mod) return;
    const k = e.key.toLowerCase();
    if (k === 's') { e.preventDefault(); document.activeElement?.blur?.(); save(); }
    else if (k === 'z' && !e.shiftKey) { e.preventDefault(); document.activeElement?.blur?.(); undo(); }
    else if ((k === 'z' && e.shiftKey) || k === 'y') { e.preventDefault(); redo(); }
  });
  window.addEventListener('beforeunload', (e) => {
    if (S.text !== S.saved) { e.preventDefault(); e.returnValue = ''; }
  });
  document.addEventListener('dragover', (e) => { e.preventDefault(); document.body.classList.add('dragging'); });
  document.addEventListener('dragleave', (e) => { if (!e.relatedTarget) document.body.classList.remove('dragging'); });
  // A dropped folder: its files, with their paths inside it (as the folder picker gives them).
  const folderFiles = async (entry) => {
    const out = [];
    const walk = async (dir, prefix) => {
      const reader = dir.createReader();
      for (;;) {
        const batch = await new Promise((ok, no) => reader.readEntries(ok, no));
        if (!batch.length) break;
        for (const en of batch) {
          if (en.isDirectory) await walk(en, prefix + en.name + '/');
          else {
            const f = await new Promise((ok, no) => en.file(ok, no));
            Object.defineProperty(f, 'webkitRelativePath', {value: prefix + en.name});
            out.push(f);
          }
        }
      }
    };
    await walk(entry, entry.name + '/');
    return out;
  };
  document.addEventListener('drop', (e) => {
    e.preventDefault();
    document.body.classList.remove('dragging');
    const entries = [...(e.dataTransfer.items || [])].map((i) => i.webkitGetAsEntry?.()).filter(Boolean);
    const dir = entries.find((en) => en.isDirectory);
    if (dir) folderFiles(dir).then((files) => openFolder(files), (err) => addProblem('error', 'the dropped folder: ' + err));
    else dropFiles([...e.dataTransfer.files], null);
  });
  window.addEventListener('resize', () => drawTimeline());

  // The page tests' handles.
  window.clEdit = {
    ready: null, openFiles, openImage, openFolder, dropFiles, edit, undo, redo, save, seek, play, pause,
    frame: () => S.frame, text: () => S.text, image: () => core.image(), problems: () => problems.slice(),
    idle: async () => { while (rebuildQueued) await rebuildQueued.done; },
    canvas: () => canvas.toDataURL('image/png'),
    pxPerSecond: () => laneWidth() / Math.max(1, totalFrames() / (num('timeline.second_length', 59) + 1)),
  };

  window.clEdit.ready = coreReady.then(async () => {
    FIELDS = core.fields().filter((f) => !f.key.startsWith('patch.'));
    for (const f of FIELDS) byKey.set(f.key, f);
    drawTree();
    drawFields();
    drawTimeline();
    refreshTitle();
    if (served) {
      const s = await host.open();
      await openFiles(s.files, s.manifest);
      host.watch(changedOnDisk);
    }
  });
})();
