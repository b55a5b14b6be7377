// The music processor of the page: plays one module through libopenmpt
// (the code above this part of the worklet defines `libopenmpt`).
let cl_mpt = null;
const cl_ready = libopenmpt().then((m) => { cl_mpt = m; });

class CopperlineMusic extends AudioWorkletProcessor {
  constructor() {
    super();
    this.mod = 0;
    this.left = 0;
    this.right = 0;
    this.frames = 0;
    this.played = 0;  // frames played and dropped since the load
    this.sounding = false;  // told once the tune's first samples are out
    this.playing = false;
    this.port.onmessage = (e) => cl_ready.then(() => this.command(e.data));
  }
  command(m) {
    if (m.cmd === 'load') {
      this.unload();
      const p = cl_mpt._malloc(m.bytes.length);
      cl_mpt.HEAPU8.set(m.bytes, p);
      this.mod = cl_mpt._openmpt_module_create_from_memory(p, m.bytes.length, 0, 0, 0);
      cl_mpt._free(p);
      if (!this.mod) {
        this.port.postMessage({cmd: 'error'});
        return;
      }
      cl_mpt._openmpt_module_set_repeat_count(this.mod, m.loop ? -1 : 0);
      this.played = 0;
      this.sounding = false;
      this.drop(m.skip || 0);
      this.playing = true;
      this.port.postMessage({cmd: 'playing'});
    } else if (m.cmd === 'skip') {
      this.drop(m.frames);
    } else if (m.cmd === 'position') {
      const at = this.mod ? cl_mpt._openmpt_module_get_position_seconds(this.mod) : -1;
      this.port.postMessage({cmd: 'position', seconds: at, played: this.played / sampleRate});
    } else if (m.cmd === 'stop') {
      this.unload();
    } else if (m.cmd === 'pause' || m.cmd === 'resume') {
      this.playing = m.cmd === 'resume' && this.mod !== 0;
    }
  }
  // Renders and drops `frames` frames, as the native mixer does on a seek, so the tune
  // goes on from the very sample `render --audio` has there.
  drop(frames) {
    if (!this.mod || !(frames > 0)) return;
    this.buffers(4096);
    while (frames > 0) {
      const n = Math.min(frames, 4096);
      const got = cl_mpt._openmpt_module_read_float_stereo(this.mod, sampleRate, n, this.left,
                                                           this.right);
      if (got === 0) break;
      frames -= n;
      this.played += got;
    }
  }
  buffers(n) {
    if (n <= this.frames) return;
    if (this.left) cl_mpt._free(this.left);
    if (this.right) cl_mpt._free(this.right);
    this.left = cl_mpt._malloc(4 * n);
    this.right = cl_mpt._malloc(4 * n);
    this.frames = n;
  }
  unload() {
    if (this.mod) cl_mpt._openmpt_module_destroy(this.mod);
    this.mod = 0;
    this.playing = false;
  }
  process(inputs, outputs) {
    const out = outputs[0];
    if (!this.playing || !this.mod || out.length < 2) return true;
    const n = out[0].length;
    this.buffers(n);
    const got = cl_mpt._openmpt_module_read_float_stereo(this.mod, sampleRate, n, this.left,
                                                         this.right);
    if (got === 0) return true;
    this.played += got;
    if (!this.sounding) {
      this.sounding = true;
      this.port.postMessage({cmd: 'sounding', at: currentTime});  // its first sample's time
    }
    out[0].set(cl_mpt.HEAPF32.subarray(this.left >> 2, (this.left >> 2) + got));
    out[1].set(cl_mpt.HEAPF32.subarray(this.right >> 2, (this.right >> 2) + got));
    return true;
  }
}
registerProcessor('copperline-music', CopperlineMusic);
