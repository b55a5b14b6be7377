// Composes the default demo's tune: a four-channel tracker module (M.K.) with
// its own synthesised samples. Usage: tool_gen_module OUT.mod
//
// Channels: 0 bass, 1 drums, 2 arpeggio chords, 3 lead. Speed 6, tempo 125:
// a row lasts 0.12 s, a pattern of 64 rows 7.68 s. The order ends in a jump
// back to position 1, so the tune loops without the intro.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Period 428 is C-2 in kPeriods, so a sample played at C-2 keeps the pitch and length computed
// here; at C-3 it runs twice as fast.
constexpr double kRate = 8287.0;  // playback rate of a sample at period 428
constexpr double kPi = 3.14159265358979323846;

// One instrument, with signed 8-bit data and a volume of 0..64. The file counts in two-byte words,
// so loop starts and lengths should be even.
struct Sample {
  std::string name;
  std::vector<int8_t> data;
  int volume = 64;
  int loop_start = 0;  // bytes
  int loop_len = 0;    // bytes; 0: no loop
};

// State of a xorshift generator: it must not be 0, or it would stay 0. The fixed seed makes each
// run produce the same tune, and the drums draw from it in turn, so their order affects their
// noise.
uint32_t g_noise = 0x12345678u;
double noise() {
  g_noise ^= g_noise << 13;
  g_noise ^= g_noise >> 17;
  g_noise ^= g_noise << 5;
  // Scales the 32-bit state to the range -1 to just under 1.
  return double(g_noise) / 2147483648.0 - 1.0;
}

// Normalises to the loudest value before rounding, so the generators need not care about their
// level. The tiny starting peak avoids a division by zero for silence. A gain of 1 peaks at 126,
// so gains much above that would overflow int8_t.
std::vector<int8_t> to8(const std::vector<double>& v, double gain = 1.0) {
  double peak = 1e-9;
  for (double x : v) peak = std::max(peak, std::fabs(x));
  std::vector<int8_t> o(v.size());
  for (size_t i = 0; i < v.size(); ++i) o[i] = int8_t(std::lround(v[i] / peak * 126.0 * gain));
  return o;
}

Sample kick() {
  std::vector<double> v(2600);
  double ph = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    double t = double(i) / kRate;
    double f = 45.0 + 140.0 * std::exp(-t * 30.0);
    // The phase is summed step by step because the pitch falls, from 185 Hz towards 45 Hz; each
    // step must use the frequency of that moment.
    ph += 2 * kPi * f / kRate;
    double env = std::exp(-t * 9.0);
    // A burst of noise over the first 40 samples, about 5 ms, gives the beat its attack.
    double click = i < 40 ? noise() * (1.0 - double(i) / 40.0) * 0.5 : 0.0;
    // tanh flattens the sine's peaks, which adds harmonics to the low tone.
    v[i] = std::tanh(2.2 * std::sin(ph)) * env + click;
  }
  return {"kick", to8(v), 64};
}

Sample snare() {
  std::vector<double> v(2400);
  double ph = 0, lp = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    double t = double(i) / kRate;
    ph += 2 * kPi * (190.0 - 40.0 * t) / kRate;
    double n = noise();
    // A one-pole low pass takes the harshest edge off the noise. The noise then fades more slowly
    // than the tone, so it forms the tail.
    lp += 0.6 * (n - lp);
    v[i] = std::sin(ph) * std::exp(-t * 28.0) * 0.8 + lp * std::exp(-t * 13.0);
  }
  return {"snare", to8(v), 52};
}

Sample hihat() {
  std::vector<double> v(700);
  double prev = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    double t = double(i) / kRate;
    double n = noise();
    double hp = n - prev;  // crude high pass
    prev = n;
    v[i] = hp * std::exp(-t * 45.0);
  }
  return {"hihat", to8(v), 30};
}

// Looped single-cycle waves: `cycle` samples per period.
Sample bass() {
  const int cycle = 64;
  // Whole cycles make the loop's end meet its start. With 64 samples per cycle C-2 sounds at about
  // 129 Hz, an octave below the 32-sample waves of pulse().
  std::vector<double> v(size_t(cycle) * 2);
  for (size_t i = 0; i < v.size(); ++i) {
    double p = double(i % cycle) / cycle;
    // A rounded saw: a few harmonics only, so it stays warm when played low.
    double s = 0;
    for (int h = 1; h <= 6; ++h) s += std::sin(2 * kPi * h * p) / h * (h == 1 ? 1.3 : 1.0);
    v[i] = s;
  }
  Sample smp{"bass", to8(v), 60};
  smp.loop_start = 0;
  smp.loop_len = int(v.size());
  return smp;
}

Sample pulse(const char* name, double duty, int volume) {
  const int cycle = 32;
  std::vector<double> v(size_t(cycle) * 4);
  for (size_t i = 0; i < v.size(); ++i) {
    double p = double(i % cycle) / cycle;
    // With a duty of 0.25, 8 of the 32 samples in a cycle are high and 24 low.
    v[i] = p < duty ? 1.0 : -1.0;
  }
  // Soften the edges a little.
  std::vector<double> w(v.size());
  // The indices wrap, so the first and last samples are smoothed across the loop point as well.
  for (size_t i = 0; i < v.size(); ++i)
    w[i] = (v[(i + v.size() - 1) % v.size()] + 2 * v[i] + v[(i + 1) % v.size()]) / 4.0;
  // A duty other than one half leaves an offset (2 duty - 1); take it out, or
  // every note would start and stop with a click.
  double mean = 0;
  // For a duty of 0.25 the mean is -0.5, which moves the levels from 1 and -1 to 1.5 and -0.5.
  // This has to come before to8(), which scales by the peak.
  for (double x : w) mean += x;
  mean /= double(w.size());
  for (double& x : w) x -= mean;
  Sample smp{name, to8(w, 0.8), volume};
  smp.loop_len = int(w.size());
  return smp;
}

Sample pad() {
  // Two saws a few cents apart over a long loop: a slow chorus.
  const int len = 4096;
  // Both saws fit a whole number of cycles into this length, so they are back in step when the
  // loop restarts.
  std::vector<double> v(len);
  for (int i = 0; i < len; ++i) {
    double a = std::fmod(double(i) / 32.0, 1.0);
    double b = std::fmod(double(i) * 33.0 / 32.0 / 32.0, 1.0);  // 128 cycles vs 132: beats
    double s = (2 * a - 1) + (2 * b - 1) * 0.8;
    v[size_t(i)] = s;
  }
  // Low pass.
  double lp = 0;
  // Filtering twice makes the cut steeper, and so the saws' upper harmonics softer.
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 0; i < len; ++i) {
      lp += 0.35 * (v[size_t(i)] - lp);
      v[size_t(i)] = lp;
    }
  Sample smp{"pad", to8(v, 0.9), 40};
  smp.loop_len = len;
  return smp;
}

// Amiga periods, octaves 1 to 3.
const int kPeriods[36] = {856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
                          428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
                          214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113};

// "A-2", "C#3" -> period (0 for anything else).
int period(const std::string& n) {
  static const char* names[12] = {"C-", "C#", "D-", "D#", "E-", "F-",
                                  "F#", "G-", "G#", "A-", "A#", "B-"};
  if (n.size() != 3) return 0;
  // "C#3" gives octave index 2 and note 1, so entry 25, period 202. A bad octave digit fails the
  // range test below and falls through to 0.
  int oct = n[2] - '1';
  for (int k = 0; k < 12; ++k)
    if (n.compare(0, 2, names[k]) == 0 && oct >= 0 && oct < 3) return kPeriods[oct * 12 + k];
  return 0;
}

// One channel's entry in a row. Zero means nothing to play, so sample numbers start at 1.
struct Cell {
  int sample = 0, period = 0, effect = 0, param = 0;
};
using Pattern = std::vector<Cell>;  // 64 rows x 4 channels

Pattern empty() { return Pattern(64 * 4); }
// Cells lie row by row, four channels each. There is no range check: row must be 0..63 and ch
// 0..3.
Cell& at(Pattern& p, int row, int ch) { return p[size_t(row) * 4 + size_t(ch)]; }

// Replaces the whole cell, effect included, so the later of two writers wins. An unknown note name
// leaves period and sample at 0 but still sets the effect.
void note(Pattern& p, int row, int ch, const std::string& n, int smp, int eff = 0, int par = 0) {
  Cell& c = at(p, row, ch);
  c.period = period(n);
  c.sample = c.period ? smp : 0;
  c.effect = eff;
  c.param = par;
}

// Chords of the progression, one per bar: root name for bass, arp note and arpeggio param.
struct Chord {
  const char* bass_root;  // octave 1
  const char* bass_oct;   // octave 2
  const char* bass_fifth;
  const char* arp;  // octave 2
  // Two semitone steps above the note, one per hex digit: 0x37 is a minor chord (3 and 7), 0x47 a
  // major one (4 and 7).
  int arp_param;
};
const Chord kProgA[4] = {{"A-1", "A-2", "E-2", "A-2", 0x37},
                         {"F-1", "F-2", "C-2", "F-2", 0x47},
                         {"C-1", "C-2", "G-1", "C-3", 0x47},
                         {"G-1", "G-2", "D-2", "G-2", 0x47}};

// These numbers must match the order of the sample list in main(), counted from 1.
enum { S_KICK = 1, S_SNARE, S_HAT, S_BASS, S_LEAD, S_ARP, S_PAD };

void drums(Pattern& p, bool full, bool fill) {
  for (int bar = 0; bar < 4; ++bar) {
    int r = bar * 16;
    if (full) {
      note(p, r + 0, 1, "C-2", S_KICK);
      note(p, r + 4, 1, "C-2", S_SNARE);
      note(p, r + 8, 1, "C-2", S_KICK);
      // Effect 0xC sets the volume, here 0x28 = 40 of 64, for a softer second kick.
      note(p, r + 10, 1, "C-2", S_KICK, 0xC, 0x28);
      note(p, r + 12, 1, "C-2", S_SNARE);
      for (int h : {2, 6, 14}) note(p, r + h, 1, "C-3", S_HAT);
      note(p, r + 7, 1, "C-3", S_HAT, 0xC, 0x14);
    } else {
      note(p, r + 0, 1, "C-2", S_KICK);
      for (int h : {4, 8, 12}) note(p, r + h, 1, "C-3", S_HAT, 0xC, 0x20);
    }
  }
  if (fill) {  // snare roll into the next pattern
    // Volumes climb 24, 34, 44, 54 on rows 56, 58, 60 and 62. The roll comes after the bar loop
    // because it overwrites the beat on those rows.
    for (int r = 56; r < 64; r += 2) note(p, r, 1, "C-2", S_SNARE, 0xC, 0x18 + (r - 56) * 5);
    note(p, 63, 1, "C-2", S_SNARE);
  }
}

void bassline(Pattern& p, const Chord* prog) {
  for (int bar = 0; bar < 4; ++bar) {
    const Chord& c = prog[bar];
    const char* seq[8] = {c.bass_root,  c.bass_root, c.bass_oct, c.bass_root,
                          c.bass_fifth, c.bass_root, c.bass_oct, c.bass_fifth};
    // One note every second row, with the even steps louder (48) than the odd ones (36).
    for (int k = 0; k < 8; ++k)
      note(p, bar * 16 + k * 2, 0, seq[k], S_BASS, 0xC, k % 2 ? 0x24 : 0x30);
  }
}

void arps(Pattern& p, const Chord* prog, int vol) {
  for (int bar = 0; bar < 4; ++bar) {
    const Chord& c = prog[bar];
    for (int k = 0; k < 16; ++k) {
      Cell& cell = at(p, bar * 16 + k, 2);
      if (k % 4 == 0) {
        note(p, bar * 16 + k, 2, c.arp, S_ARP, 0xC, vol);
      } else {
        // Only the effect is set between the notes, so the ringing note is not struck again while
        // the arpeggio steps through the chord. Rows with a note use their effect for the volume
        // instead.
        cell.effect = 0x0;
        cell.param = c.arp_param;
      }
    }
  }
}

// Uses channel 3, the same as melody(), so a pattern can hold one or the other. One note fills a
// bar because the sample loops.
void pads(Pattern& p, const Chord* prog) {
  for (int bar = 0; bar < 4; ++bar) note(p, bar * 16, 3, prog[bar].arp, S_PAD);
}

// A melody line: 64 tokens, "." holds (with a gentle vibrato), "-" rests.
void melody(Pattern& p, const char* line, int vol) {
  // Splits at spaces and ignores empty pieces, so double spaces do no harm. Tokens past 64 are
  // dropped, and a shorter line leaves the remaining rows empty.
  std::vector<std::string> tok;
  std::string cur;
  for (const char* s = line; *s; ++s) {
    if (*s == ' ') {
      if (!cur.empty()) tok.push_back(cur);
      cur.clear();
    } else {
      cur += *s;
    }
  }
  if (!cur.empty()) tok.push_back(cur);
  bool held = false;
  for (int r = 0; r < 64 && r < int(tok.size()); ++r) {
    const std::string& t = tok[size_t(r)];
    if (t == ".") {
      // After a rest there is no note to bend, so the dots that follow it leave their cells empty.
      if (held) {
        at(p, r, 3).effect = 0x4;
        at(p, r, 3).param = 0x33;
      }
    } else if (t == "-") {
      // The lead sample loops and would ring on, so a rest sets its volume to 0.
      at(p, r, 3).effect = 0xC;
      at(p, r, 3).param = 0;
      held = false;
    } else {
      note(p, r, 3, t, S_LEAD, 0xC, vol);
      held = true;
    }
  }
}

// Each piece is one bar of 16 tokens and follows the chord of that bar. Its closing space is
// needed: the pieces are joined directly, and two tokens would fuse without it.
const char* kMelodyA =
    "E-2 . . . D-2 . C-2 . A-1 . . . C-2 . D-2 . "
    "C-2 . . . A-1 . . . F-1 . A-1 . C-2 . . . "
    "G-2 . . . E-2 . . . G-2 . E-2 . D-2 . C-2 . "
    "D-2 . . . . . B-1 . G-1 . . . B-1 . D-2 . ";
const char* kMelodyB =
    "A-2 . . . G-2 . E-2 . . . G-2 . A-2 . . . "
    "C-2 . . . . . A-1 . C-2 . F-2 . E-2 . C-2 . "
    "E-2 . . . . . D-2 . C-2 . D-2 . E-2 . G-2 . "
    "D-2 . . . . . . . B-1 . . . - . . . ";
const char* kMelodyEcho =
    "A-2 . . . - . . . E-2 . . . - . . . "
    "F-2 . . . - . . . C-2 . . . - . . . "
    "G-2 . . . - . . . E-2 . . . - . . . "
    "D-2 . . . - . . . B-1 . . . D-2 . . . ";

// Module files store 16-bit numbers with the high byte first.
void put_be16(std::vector<uint8_t>& o, int v) {
  o.push_back(uint8_t((v >> 8) & 255));
  o.push_back(uint8_t(v & 255));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT.mod\n", argv[0]);
    return 2;
  }
  // A braced list is evaluated from left to right, so the three drums take their noise in a fixed
  // order.
  std::vector<Sample> smp = {
      kick(), snare(), hihat(), bass(), pulse("lead", 0.25, 44), pulse("arp", 0.5, 34), pad()};

  std::vector<Pattern> pats;
  // 0: intro, pads and a soft beat
  {
    Pattern p = empty();
    drums(p, false, true);
    pads(p, kProgA);
    for (int bar = 0; bar < 4; ++bar)
      note(p, bar * 16, 0, kProgA[bar].bass_root, S_BASS, 0xC, 0x28);
    // Set after drums() and only in the effect fields, so the kick on this row stays.
    at(p, 0, 1).effect = 0xF;  // speed 6 (a fresh start)
    at(p, 0, 1).param = 6;
    pats.push_back(p);
  }
  // 1: beat, bass, arpeggios
  {
    Pattern p = empty();
    drums(p, true, false);
    bassline(p, kProgA);
    arps(p, kProgA, 0x22);
    pats.push_back(p);
  }
  // 2, 3: with the lead
  for (const char* m : {kMelodyA, kMelodyB}) {
    Pattern p = empty();
    // Compares the pointers, not the text: only the second melody gets the snare roll.
    drums(p, true, m == kMelodyB);
    bassline(p, kProgA);
    arps(p, kProgA, 0x18);
    melody(p, m, 0x30);
    pats.push_back(p);
  }
  // 4: breakdown
  {
    Pattern p = empty();
    drums(p, false, true);
    arps(p, kProgA, 0x26);
    melody(p, kMelodyEcho, 0x28);
    for (int bar = 0; bar < 4; ++bar)
      note(p, bar * 16, 0, kProgA[bar].bass_root, S_BASS, 0xC, 0x30);
    pats.push_back(p);
  }
  // 5: like 1, then back to position 1
  {
    // Works on a copy, so pattern 1 itself stays without this melody.
    Pattern p = pats[1];
    melody(p, kMelodyEcho, 0x20);
    // Effect 0xB jumps to the order position in its parameter. It replaces the arpeggio on the
    // last row, so the pattern plays in full before the jump.
    at(p, 63, 2).effect = 0xB;
    at(p, 63, 2).param = 1;
    pats.push_back(p);
  }
  // Entries are indices into pats. Eight positions of 7.68 s last about 61 s, and the loop from
  // position 1 about 54 s.
  const std::vector<int> order = {0, 1, 2, 3, 4, 2, 3, 5};

  std::vector<uint8_t> o;
  char title[20] = {};
  std::strncpy(title, "copperline theme", sizeof title);
  o.insert(o.end(), title, title + 20);
  // The format has a fixed 31 sample headers; unused ones get an empty name and length 0.
  for (int i = 0; i < 31; ++i) {
    char name[22] = {};
    if (i < int(smp.size()))
      std::memcpy(name, smp[size_t(i)].name.data(),
                  std::min(smp[size_t(i)].name.size(), sizeof name));
    o.insert(o.end(), name, name + 22);
    const Sample* s = i < int(smp.size()) ? &smp[size_t(i)] : nullptr;
    int len = s ? int(s->data.size()) : 0;
    // Lengths and loops are stored in words: the kick's 2600 bytes become 1300. A loop length of 1
    // word stands for no loop.
    put_be16(o, len / 2);
    o.push_back(0);                           // finetune
    o.push_back(uint8_t(s ? s->volume : 0));  // volume
    put_be16(o, s && s->loop_len ? s->loop_start / 2 : 0);
    put_be16(o, s && s->loop_len ? s->loop_len / 2 : 1);
  }
  o.push_back(uint8_t(order.size()));
  o.push_back(127);
  for (int i = 0; i < 128; ++i) o.push_back(uint8_t(i < int(order.size()) ? order[size_t(i)] : 0));
  o.insert(o.end(), {'M', '.', 'K', '.'});
  for (const Pattern& p : pats)
    for (const Cell& c : p) {
      // The sample number is split round the 12-bit period. Sample 4, period 428 (0x1AC), effect
      // 0xC and parameter 0x30 become 01 AC 4C 30.
      o.push_back(uint8_t((c.sample & 0xF0) | ((c.period >> 8) & 0x0F)));
      o.push_back(uint8_t(c.period & 0xFF));
      o.push_back(uint8_t(((c.sample & 0x0F) << 4) | (c.effect & 0x0F)));
      o.push_back(uint8_t(c.param));
    }
  // The data follows in header order without any markers, so a player finds each sample by adding
  // up the lengths.
  for (const Sample& s : smp) {
    std::vector<int8_t> d = s.data;
    if (d.size() % 2) d.push_back(0);
    // With no loop, players go on repeating this first word after the end, so it must be silent.
    // Looped samples keep theirs, as it is part of the wave.
    if (d.size() >= 2 && !s.loop_len) d[0] = d[1] = 0;  // the first word is the idle word
    o.insert(o.end(), reinterpret_cast<const uint8_t*>(d.data()),
             reinterpret_cast<const uint8_t*>(d.data()) + d.size());
  }
  FILE* f = std::fopen(argv[1], "wb");
  if (!f || std::fwrite(o.data(), 1, o.size(), f) != o.size()) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  std::fclose(f);
  std::printf("%s: %zu bytes, %zu patterns, %zu positions\n", argv[1], o.size(), pats.size(),
              order.size());
  return 0;
}
