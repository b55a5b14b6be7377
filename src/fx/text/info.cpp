// Info text pages: the info text cut once into a grid of pages and lines,
// shown whole or typed in one character per frame, page after page.

#include <algorithm>
#include <string>
#include <vector>

#include "fx/core/core.h"
#include "fx/text/text.h"
#include "image/layout.h"
#include "image/run.h"
#include "platform/platform.h"

namespace cl::fx::text {

namespace {

constexpr uint32_t kTextOffset = 40;
constexpr uint32_t kTextSize = 10240;
constexpr int64_t kMaxCells = 1000000;

struct Cell {
  uint32_t off = 0;
  uint32_t len = 0;
};

struct Info {
  bool built = false;
  int64_t lines = 0;  // lines per page (0: nothing built)
  int64_t pages = 0;
  int last_shown = 0;
  // Only the cells the text reached are stored; every later cell is empty and
  // never visible. The text is at most 10240 bytes, so this stays small
  // whatever the block's counts say.
  std::string pool;
  std::vector<Cell> cells;
  std::vector<uint8_t> visible;
  // Settings taken at build.
  int x = 0, y = 0, reveal = 0, align = 0, page_time = 0, font = -1;
  InfoState st;
};
Info g_info;

std::string_view cell_text(int64_t idx) {
  if (idx < 0 || idx >= int64_t(g_info.cells.size())) return {};
  const Cell& c = g_info.cells[size_t(idx)];
  return std::string_view(g_info.pool).substr(c.off, c.len);
}

int line_y(int64_t line) {
  const int spacing = (g_info.font >= 0 ? kCellSize[g_info.font] : 0) + 2;
  const int64_t y = int64_t(g_info.y) + line * spacing;
  return int(std::clamp<int64_t>(y, INT32_MIN / 2, INT32_MAX / 2));
}

void draw_line(int64_t line, std::string_view text) {
  if (g_info.font < 0 || text.empty()) return;
  draw_font_text(g_info.font, 0, g_info.x, line_y(line), text, g_info.align);
}

}  // namespace

void info_build() {
  const Settings& s = cl::run().settings;
  Info& in = g_info;
  in = Info{};
  in.x = s.info_x;
  in.y = s.info_y;
  in.reveal = s.info_reveal;
  in.align = s.info_align;
  in.font = (s.info_font >= 0 && s.info_font <= 2) ? s.info_font : -1;
  // A negative page time acts as 1: the page changes in the frame the
  // countdown is set.
  in.page_time = s.info_page_time < 0 ? 1 : s.info_page_time;

  int64_t lines = int64_t(s.info_last_line) + 1;
  int64_t pages = int64_t(s.info_last_page) + 1;
  if (lines < 0 || pages < 0) {
    plat::warn("NFO", lines < 0 ? "info.last_line" : "info.last_page",
               "info text: a grid of " + std::to_string(lines) + " lines x " +
                   std::to_string(pages) + " pages; the info pages are left out");
    return;
  }
  // No line or no page: the grid holds nothing to show.
  if (lines == 0 || pages == 0) return;
  if (lines * pages > kMaxCells) {
    plat::warn("NFO", "",
               "info text: a grid of " + std::to_string(lines) + " lines x " +
                   std::to_string(pages) + " pages limited to 1000000 cells");
    lines = std::min<int64_t>(lines, kMaxCells);
    pages = std::min<int64_t>(pages, kMaxCells / lines);
  }
  in.lines = lines;
  in.pages = pages;

  const uint8_t* text = cl::run().image.area(image::Block::NFO, kTextOffset);
  const uint32_t block = cl::run().image.block_size(image::Block::NFO);
  const size_t size = (text == nullptr || block < kTextOffset)
                          ? 0
                          : std::min<size_t>(kTextSize, block - kTextOffset);
  in.pool.reserve(size);
  in.cells.reserve(size / 2 + 2);

  size_t pos = 0;
  int64_t complete = 0;
  bool stop = false;
  for (int64_t p = 0; p < pages && !stop; ++p) {
    for (int64_t l = 0; l < lines; ++l) {
      Cell cell{uint32_t(in.pool.size()), 0};
      bool ended = false;
      while (!ended && !stop) {
        if (pos >= size) {  // the end of the block ends the text like byte 1
          stop = true;
          break;
        }
        const uint8_t b = text[pos++];
        if (b == 13) {
          ++pos;  // the byte after a carriage return is skipped unseen
          ended = true;
        } else if (b == 1) {
          stop = true;
        } else if (b >= 32 && b <= 127) {
          in.pool.push_back(char(b));
          ++cell.len;
        }
      }
      in.cells.push_back(cell);
      in.visible.push_back(ended && in.reveal != 1 ? 1 : 0);
      if (stop) break;
    }
    if (!stop) ++complete;
  }
  in.last_shown = complete > 0 ? int(complete - 1) : 0;
  in.built = true;
}

void info_loop_start() { g_info.st = InfoState{}; }

void info_draw() {
  Info& in = g_info;
  if (!in.built) return;
  InfoState& st = in.st;
  const int64_t base = int64_t(st.page) * in.lines;

  // 1. The lines of the current page that are shown in full.
  for (int64_t l = 0; l < in.lines; ++l) {
    const int64_t idx = base + l;
    if (idx >= int64_t(in.cells.size())) break;  // every later cell is empty
    if (in.visible[size_t(idx)]) draw_line(l, cell_text(idx));
  }

  // 2. Typed pages: one more character of the line being typed.
  if (in.reveal == 1 && st.countdown < 1) {
    const int64_t idx = base + st.line;
    const std::string_view line = cell_text(idx);
    draw_line(st.line, line.substr(0, size_t(std::max(st.typed, 0))));
    ++st.typed;
    if (st.typed > int(line.size())) {
      if (!line.empty()) in.visible[size_t(idx)] = 1;
      st.typed = 1;
      if (++st.line >= in.lines) {
        st.line = 0;
        st.typed = 0;
        st.countdown = in.page_time;
      }
    }
  }
  // 3. Whole pages: the page stays for the page time from its first frame.
  if (in.reveal == 0 && st.countdown < 1) st.countdown = in.page_time;

  // 4. Count down; at the end, the next page.
  if (st.countdown != 0) {
    --st.countdown;
    if (st.countdown < 1) {
      if (in.reveal != 0) std::fill(in.visible.begin(), in.visible.end(), uint8_t(0));
      st.page = st.page >= in.last_shown ? 0 : st.page + 1;
    }
  }
}

const InfoState& info_state() { return g_info.st; }
int info_last_shown_page() { return g_info.last_shown; }
int info_lines_per_page() { return int(g_info.lines); }
int info_pages() { return int(g_info.pages); }

std::string_view info_cell(int page, int line) {
  if (page < 0 || line < 0 || line >= g_info.lines) return {};
  return cell_text(int64_t(page) * g_info.lines + line);
}

bool info_visible(int page, int line) {
  if (page < 0 || line < 0 || line >= g_info.lines) return false;
  const int64_t idx = int64_t(page) * g_info.lines + line;
  return idx < int64_t(g_info.visible.size()) && g_info.visible[size_t(idx)] != 0;
}

}  // namespace cl::fx::text
