/*
 * Describes the layout of a demo image as data: which table and key of the manifest stands for
 * which bytes of which block. Three lists hang together by table name and block: the tables give
 * the sections, the fields the 32-bit header values, the areas the fixed stretches for texts and
 * files. unpack walks the tables and picks for each the areas and fields whose table name matches,
 * so a name spelled differently in one list drops out of the manifest without an error. A list is
 * built on first use and stays constant for the rest of the run.
 */
#include "author/schema.h"

namespace cl::author {

using image::Block;

// The order here is the order of the sections in the written manifest, and the note becomes the
// comment after the section's name. The block is also the base address: unpack adds the offset of
// a field or area to the start of the table's block and does not consult the entry's own block for
// that, so the two must agree. The image row has Block::Count, which is no real block; unpack
// skips it in its loop and writes version and fin_offset by itself.
const std::vector<TableDef>& tables() {
  static const std::vector<TableDef> t = {
      {"image", Block::Count, "layout version and where the FIN tag stands"},
      {"switches", Block::DAT, "DAT: which effects run (true / false)"},
      {"screen", Block::SCR, "SCR: screen and general behaviour"},
      {"starfield", Block::STA, "STA: starfield"},
      {"separator_bars", Block::RAS, "RAS: separator bars at the borders"},
      {"copper", Block::COP, "COP: copper bars, raster bars, text lines and scrollers"},
      {"timeline", Block::RGI, "RGI: timeline, in timeline seconds (0 = not scheduled / no stop)"},
      {"music", Block::MUS, "MUS: music"},
      {"font8", Block::F08, "F08: 8-pixel font picture"},
      {"font16", Block::F16, "F16: 16-pixel font picture"},
      {"font32", Block::F32, "F32: 32-pixel font picture"},
      {"logo", Block::LG0, "LG0: logo picture or movie"},
      {"background", Block::BAK, "BAK: background picture"},
      {"texts", Block::TXT, "TXT: the four texts and the after-exit name"},
      {"info", Block::NFO, "NFO: info text pages"},
      {"dots", Block::T3D, "T3D: dot object"},
      {"vector", Block::VEC, "VEC: vector object"},
      {"bouncing_bobs", Block::FBB, "FBB: bouncing bobs"},
      {"bobs3d", Block::O3D, "3DO: 3D-bob object"},
      {"library", Block::DLL, "DLL: player library file image"},
  };
  return t;
}

namespace {

// The object offsets count only in the windowed modes, the side swings only
// full screen (where the offsets are 0).
constexpr const char* kOffsetNote = "pixels, windowed modes only; the player uses it negated";
// Used for swing_x and swing_y in both the vector and the bobs3d table, so a change of wording
// shows in four manifest lines.
constexpr const char* kSwingNote = "full screen only: phase units per frame, 0 no swing";

// Puts down the fixed rows first and then adds the start and stop pairs of the timeline, whose
// offsets follow a formula. Offsets count from the start of the block and none is below 8: those
// leading bytes have no key, so unpack can carry a difference there only as a patch. A value is 4
// bytes wide, so neighbours stand 4 apart; the DAT switches run from 8 to 68, sixteen values that
// end at byte 72. An offset that is not a multiple of 4 would read across two values.
std::vector<FieldDef> make_fields() {
  using F = FieldType;
  // The number after the type is what a left-out key means, so changing it alters manifests that
  // rely on it, but not those that spell the key out. Positions for which -1 means centred or in
  // the border have -1 as default, because 0 would be a real pixel position. second_length
  // defaults to 59, so a timeline second lasts 59 + 1 = 60 frames, and a length_seconds of 10
  // restarts the timeline after about 600 frames. Rows of one table are written in the order they
  // have here.
  std::vector<FieldDef> v = {
      // DAT
      {"switches", "starfield", Block::DAT, 8, F::Switch, 0, nullptr, nullptr},
      {"switches", "scroller1", Block::DAT, 12, F::Switch, 0, nullptr, nullptr},
      {"switches", "scroller2", Block::DAT, 16, F::Switch, 0, nullptr, nullptr},
      {"switches", "separator_bars", Block::DAT, 20, F::Switch, 0, nullptr, nullptr},
      {"switches", "copper_bars", Block::DAT, 24, F::Switch, 0, nullptr, nullptr},
      {"switches", "raster_bars", Block::DAT, 28, F::Switch, 0, nullptr, nullptr},
      {"switches", "music", Block::DAT, 32, F::Switch, 0, nullptr, nullptr},
      {"switches", "logo", Block::DAT, 36, F::Switch, 0, nullptr, nullptr},
      {"switches", "background", Block::DAT, 40, F::Switch, 0, nullptr, nullptr},
      {"switches", "top_line", Block::DAT, 44, F::Switch, 0, "top text line", nullptr},
      {"switches", "bottom_line", Block::DAT, 48, F::Switch, 0, "bottom text line", nullptr},
      {"switches", "bobs3d", Block::DAT, 52, F::Switch, 0, "3D bobs", nullptr},
      {"switches", "info_pages", Block::DAT, 56, F::Switch, 0, nullptr, nullptr},
      {"switches", "dot_object", Block::DAT, 60, F::Switch, 0, nullptr, nullptr},
      {"switches", "vector_object", Block::DAT, 64, F::Switch, 0, nullptr, nullptr},
      {"switches", "bouncing_bobs", Block::DAT, 68, F::Switch, 0, nullptr, nullptr},
      // SCR
      {"screen", "setup_dialog", Block::SCR, 8, F::Switch, 0, "ask for the screen mode at start", nullptr},
      {"screen", "mode", Block::SCR, 12, F::Int, 0,
       "1 full screen, 2 window as large as the desktop, other: window of width x height", nullptr},
      {"screen", "width_px", Block::SCR, 16, F::Int, 640, "full-screen width, or window width", nullptr},
      {"screen", "height_px", Block::SCR, 20, F::Int, 480, nullptr, nullptr},
      {"screen", "border_percent", Block::SCR, 24, F::Int, 0, "top and bottom border, % of the screen height", nullptr},
      {"screen", "exit_key", Block::SCR, 28, F::Int, 27, "Windows virtual-key code (27 Escape, 1 left mouse button)", nullptr},
      {"screen", "background_colour", Block::SCR, 32, F::Colour, 0, nullptr, nullptr},
      // STA
      {"starfield", "count", Block::STA, 8, F::Int, 0, "stars", nullptr},
      {"starfield", "layers", Block::STA, 12, F::Int, 0,
       "flat: speed layers, used within 1..10; 3D: flying speed, tens of depth units per frame", nullptr},
      {"starfield", "type", Block::STA, 16, F::Int, 0,
       "0 flat, fixed direction; 1 (any value below 2) flat, turning direction; 2 or more 3D", nullptr},
      {"starfield", "speed", Block::STA, 20, F::Float, 0,
       "flat, type not 0: direction change per frame, phase units (720 a turn); "
       "3D: turning speed about each axis switched on below, hundredths of a radian per frame",
       nullptr},
      {"starfield", "rotate_x", Block::STA, 24, F::Switch, 0, "3D: turn about the x axis", nullptr},
      {"starfield", "rotate_y", Block::STA, 28, F::Switch, 0, "3D: turn about the y axis", nullptr},
      {"starfield", "rotate_z", Block::STA, 32, F::Switch, 0, "3D: turn about the z axis", nullptr},
      {"starfield", "use_picture", Block::STA, 36, F::Switch, 0, "draw the star picture", nullptr},
      // RAS
      {"separator_bars", "colour", Block::RAS, 8, F::Colour, 0, nullptr, nullptr},
      // COP
      {"copper", "bar_count", Block::COP, 8, F::Int, 0, "bouncing bars, 0..98", nullptr},
      {"copper", "bar_speed", Block::COP, 12, F::Int, 0, "phase units per frame (720 a period)", nullptr},
      {"copper", "bar_height_px", Block::COP, 16, F::Int, 0, "below 1: 2 pixels", nullptr},
      {"copper", "bar_colour", Block::COP, 20, F::Colour, 0, "colour of the last, brightest bar", nullptr},
      {"copper", "raster_colour", Block::COP, 24, F::Colour, 0, "raster base colour, -1 random", nullptr},
      {"copper", "raster_scroll_speed", Block::COP, 28, F::Float, 0,
       "strip rows per frame; the sign picks the direction, 0 stands still", nullptr},
      {"copper", "raster_column_amplitude_px", Block::COP, 32, F::Int, 0, "column wave, texture pixels", nullptr},
      {"copper", "raster_column_step", Block::COP, 36, F::Int, 0, "column wave, phase units from one column to the next", nullptr},
      {"copper", "raster_row_amplitude_px", Block::COP, 40, F::Int, 0, "row wave, texture pixels; above 29 used as 29", nullptr},
      {"copper", "raster_row_step", Block::COP, 44, F::Int, 0, "row wave, phase units from one row to the next", nullptr},
      {"copper", "unread_48", Block::COP, 48, F::Int, 0, "not read by the player", nullptr},
      {"copper", "unread_52", Block::COP, 52, F::Int, 0, "not read by the player", nullptr},
      {"copper", "top_line_scrolls", Block::COP, 56, F::Switch, 0, nullptr, nullptr},
      {"copper", "top_line_speed", Block::COP, 60, F::Int, 0, "pixels per frame, the sign is ignored", nullptr},
      {"copper", "top_line_y", Block::COP, 64, F::Int, -1, "pixels, -1 in the top border", nullptr},
      {"copper", "bottom_line_scrolls", Block::COP, 68, F::Switch, 0, nullptr, nullptr},
      {"copper", "bottom_line_speed", Block::COP, 72, F::Int, 0, "pixels per frame, the sign is ignored", nullptr},
      {"copper", "bottom_line_y", Block::COP, 76, F::Int, -1, "pixels, -1 in the bottom border", nullptr},
      {"copper", "scroller1_wave_height", Block::COP, 80, F::Int, 0, "wave amplitude in pixels, 0 no wave", nullptr},
      {"copper", "scroller1_wave_speed", Block::COP, 84, F::Int, 0, "phase units per frame", nullptr},
      {"copper", "scroller1_y", Block::COP, 88, F::Int, -1, "pixels, -1 centred", nullptr},
      {"copper", "scroller2_wave_height", Block::COP, 92, F::Int, 0, "wave amplitude in pixels, 0 no wave", nullptr},
      {"copper", "scroller2_wave_speed", Block::COP, 96, F::Int, 0, "phase units per frame", nullptr},
      {"copper", "scroller2_y", Block::COP, 100, F::Int, -1, "pixels, -1 centred", nullptr},
      // RGI
      {"timeline", "length_seconds", Block::RGI, 8, F::Int, 0, "restart after this second; 0 or less never", nullptr},
      {"timeline", "second_length", Block::RGI, 12, F::Int, 59, "a timeline second passes every (value + 1) frames", nullptr},
      {"timeline", "time_display", Block::RGI, 16, F::Switch, 0, "time and frame-rate line", nullptr},
      // MUS
      {"music", "player_kind", Block::MUS, 8, F::Int, 0, "0 tracker module (FMOD), 1 V2, 2 XMR, 3 SID", nullptr},
      {"music", "size_bytes", Block::MUS, 12, F::Length, 0, "left out: the music file's size; not read when the music is packed", "data"},
      // LG0
      {"logo", "wobble_mode", Block::LG0, 8, F::Int, 0, "0 none, 1..5 rows, 6..7 columns; ignored for a movie", nullptr},
      {"logo", "x", Block::LG0, 12, F::Int, -1, "pixels, -1 centred", nullptr},
      {"logo", "y", Block::LG0, 16, F::Int, -1, "pixels, -1 centred", nullptr},
      {"logo", "fade", Block::LG0, 20, F::Switch, 0, "fade in from alpha 0, fade out when stopped", nullptr},
      {"logo", "fade_step", Block::LG0, 24, F::Int, 0, "fade-in alpha step per frame", nullptr},
      {"logo", "fade_max", Block::LG0, 28, F::Int, 0, "fade-in limit, alpha 0..255: the alpha stays below it", nullptr},
      {"logo", "movie", Block::LG0, 32, F::Switch, 0, "the logo file is a movie", nullptr},
      {"logo", "movie_frame_delay", Block::LG0, 36, F::Int, 0, "a new movie frame every (value + 1) frames", nullptr},
      {"logo", "movie_size_bytes", Block::LG0, 40, F::Length, 0, "left out: the movie file's size (0 unless movie)", "picture"},
      // NFO
      {"info", "x", Block::NFO, 8, F::Int, 0, "pixels: left edge, centre or right edge of every line, by align", nullptr},
      {"info", "y", Block::NFO, 12, F::Int, 0, "pixels: top edge of line 0", nullptr},
      {"info", "reveal", Block::NFO, 16, F::Int, 0, "0 whole pages, 1 typed a character per frame, other: the first page for good", nullptr},
      {"info", "align", Block::NFO, 20, F::Int, 0, "0 left, 1 centred, 2 right", nullptr},
      {"info", "last_line", Block::NFO, 24, F::Int, 0, "last line number of a page (lines per page - 1)", nullptr},
      {"info", "page_time_frames", Block::NFO, 28, F::Int, 0, "frames a page stays", nullptr},
      {"info", "font", Block::NFO, 32, F::Int, 0, "0 8-pixel, 1 16-pixel, 2 32-pixel font, other: nothing drawn", nullptr},
      {"info", "last_page", Block::NFO, 36, F::Int, 0, "last page number (pages - 1)", nullptr},
      // T3D
      {"dots", "x_swing", Block::T3D, 20, F::Int, 0, "horizontal swing amplitude, pixels", nullptr},
      {"dots", "y_swing", Block::T3D, 24, F::Int, 0, "vertical swing amplitude, pixels", nullptr},
      {"dots", "shading", Block::T3D, 28, F::Switch, 0, "depth shading", nullptr},
      {"dots", "x_swing_step", Block::T3D, 32, F::Float, 0, "degrees per frame, 0 no horizontal swing", nullptr},
      {"dots", "y_swing_step", Block::T3D, 36, F::Float, 0, "degrees per frame, 0 no vertical swing", nullptr},
      {"dots", "rotate_x_step", Block::T3D, 40, F::Float, 0, "degrees per frame", nullptr},
      {"dots", "rotate_y_step", Block::T3D, 44, F::Float, 0, "degrees per frame", nullptr},
      {"dots", "rotate_z_step", Block::T3D, 48, F::Float, 0, "degrees per frame", nullptr},
      // VEC
      {"vector", "x_offset", Block::VEC, 8, F::Int, 0, kOffsetNote, nullptr},
      {"vector", "y_offset", Block::VEC, 12, F::Int, 0, kOffsetNote, nullptr},
      {"vector", "distance", Block::VEC, 16, F::Int, 0, "depth offset, also the depth swing amplitude", nullptr},
      {"vector", "turn_x", Block::VEC, 20, F::Float, 0, "hundredths of a radian per frame", nullptr},
      {"vector", "turn_y", Block::VEC, 24, F::Float, 0, "hundredths of a radian per frame", nullptr},
      {"vector", "turn_z", Block::VEC, 28, F::Float, 0, "hundredths of a radian per frame", nullptr},
      {"vector", "swing_x", Block::VEC, 32, F::Float, 0, kSwingNote, nullptr},
      {"vector", "swing_y", Block::VEC, 36, F::Float, 0, kSwingNote, nullptr},
      {"vector", "swing_distance", Block::VEC, 40, F::Float, 0, "phase units per frame, 0 no depth swing", nullptr},
      {"vector", "text_length", Block::VEC, 44, F::Length, 0, "left out: the object text's size", "object"},
      // FBB
      {"bouncing_bobs", "count", Block::FBB, 8, F::Int, 0, "bobs", nullptr},
      {"bouncing_bobs", "size_percent", Block::FBB, 12, F::Int, 100,
       "% of the picture; negative: each bob its own random 25..100 %", nullptr},
      {"bouncing_bobs", "alpha_percent", Block::FBB, 16, F::Int, 100, "opacity, 0..100 %", nullptr},
      {"bouncing_bobs", "turning", Block::FBB, 20, F::Int, 0, "degrees per frame, 0 the bobs do not turn", nullptr},
      // 3DO
      {"bobs3d", "x_offset", Block::O3D, 8, F::Int, 0, kOffsetNote, nullptr},
      {"bobs3d", "y_offset", Block::O3D, 12, F::Int, 0, kOffsetNote, nullptr},
      {"bobs3d", "depth_shift", Block::O3D, 16, F::Int, 0, "depth shift, also the depth swing amplitude", nullptr},
      {"bobs3d", "turn_z", Block::O3D, 20, F::Float, 0, "hundredths of a radian per frame", nullptr},
      {"bobs3d", "turn_y", Block::O3D, 24, F::Float, 0, "hundredths of a radian per frame", nullptr},
      {"bobs3d", "turn_x", Block::O3D, 28, F::Float, 0, "hundredths of a radian per frame", nullptr},
      {"bobs3d", "swing_x", Block::O3D, 32, F::Float, 0, kSwingNote, nullptr},
      {"bobs3d", "swing_y", Block::O3D, 36, F::Float, 0, kSwingNote, nullptr},
      {"bobs3d", "swing_depth", Block::O3D, 40, F::Float, 0, "phase units per frame, 0 no depth swing", nullptr},
      {"bobs3d", "text_length", Block::O3D, 44, F::Length, 0, "left out: the object text's size", "object"},
  };
  // The fourteen timeline entries, in block order.
  static const char* const kEntries[14][2] = {
      {"bobs3d_start", "bobs3d_stop"},
      {"dot_object_start", "dot_object_stop"},
      {"vector_object_start", "vector_object_stop"},
      {"logo_start", "logo_stop"},
      {"copper_bars_start", "copper_bars_stop"},
      {"raster_bars_start", "raster_bars_stop"},
      {"background_start", "background_stop"},
      {"starfield_start", "starfield_stop"},
      {"scroller1_start", "scroller1_stop"},
      {"scroller2_start", "scroller2_stop"},
      {"bottom_line_start", "bottom_line_stop"},
      {"top_line_start", "top_line_stop"},
      {"info_pages_start", "info_pages_stop"},
      {"bouncing_bobs_start", "bouncing_bobs_stop"},
  };
  // An entry takes 8 bytes, start before stop, from byte 20 on, right after time_display at 16.
  // Entry 0, the 3D bobs, gets 20 and 24; entry 13, the bouncing bobs, gets 124 and 128. The
  // position in kEntries thus decides the offset: moving or inserting a name would tie the keys
  // after it to other bytes and change what existing manifests schedule. The notes stay null
  // because the table's note already explains the zero value.
  for (uint32_t i = 0; i < 14; ++i) {
    v.push_back({"timeline", kEntries[i][0], Block::RGI, 20 + 8 * i, F::Int, 0, nullptr, nullptr});
    // The stop second stands 4 bytes behind its start; for entry 12, info_pages_stop, that is 24 +
    // 8 * 12 = 120.
    v.push_back({"timeline", kEntries[i][1], Block::RGI, 24 + 8 * i, F::Int, 0, nullptr, nullptr});
  }
  return v;
}

// The size is the room reserved in the image, not the length of the content. unpack looks for a
// packed payload only where the packable flag is set, and writes a pack setting only there. What
// such a payload unpacks to may be larger than the area, as its length is checked against
// image::kMaxUnpacked instead. All files land in one folder, so a stem must be unique: two areas
// with the same stem and file type would overwrite each other's file.
std::vector<AreaDef> make_areas() {
  using A = AreaType;
  // An area usually begins where the header fields end: the last logo field at 40 puts the picture
  // at 44. The dots are the other way round, with the shape name in bytes 8 to 19 and the first
  // field at 20. Notes that give a limit name one byte less than the size, which leaves room for
  // the NUL: 20 bytes hold a title of 19. The four long texts lie end to end, so after_exit starts
  // at 8 + 4 * 5120 = 20488. An area's key must differ from the field keys of its table, since
  // TOML refuses a key given twice.
  std::vector<AreaDef> v = {
      {"screen", "title", Block::SCR, 36, 20, false, A::Text, "title", "window title, at most 19 bytes"},
      {"starfield", "picture", Block::STA, 40, 10240, false, A::Picture, "star", "star picture, a plain PNG (never packed)"},
      {"music", "data", Block::MUS, 16, 524288, true, A::Music, "music", "music file"},
      {"font8", "picture", Block::F08, 8, 10240, true, A::Picture, "font8", "font picture"},
      {"font16", "picture", Block::F16, 8, 262144, true, A::Picture, "font16", "font picture"},
      {"font32", "picture", Block::F32, 8, 262144, true, A::Picture, "font32", "font picture"},
      {"logo", "picture", Block::LG0, 44, 524288, true, A::Logo, "logo", "logo picture or movie file"},
      {"background", "picture", Block::BAK, 8, 262144, true, A::Picture, "background", "background picture"},
      {"texts", "top_line", Block::TXT, 8, 5120, false, A::Text, "top_line", "text 1, top text line"},
      {"texts", "scroller1", Block::TXT, 5128, 5120, false, A::Text, "scroller1", "text 2, scroller 1"},
      {"texts", "scroller2", Block::TXT, 10248, 5120, false, A::Text, "scroller2", "text 3, scroller 2"},
      {"texts", "bottom_line", Block::TXT, 15368, 5120, false, A::Text, "bottom_line", "text 4, bottom text line"},
      {"texts", "after_exit", Block::TXT, 20488, 32, false, A::Text, "after_exit",
       "program or document started after the demo, at most 31 bytes"},
      {"info", "text", Block::NFO, 40, 10240, false, A::Text, "info", "info text"},
      {"dots", "shape", Block::T3D, 8, 12, false, A::Text, "shape", "dot object shape name, at most 11 bytes"},
      {"vector", "object", Block::VEC, 48, 10240, true, A::Object, "vector", "object text"},
      {"bouncing_bobs", "picture", Block::FBB, 24, 10240, false, A::Picture, "bob", "bob picture, a plain PNG (never packed)"},
      {"bobs3d", "object", Block::O3D, 48, 10240, true, A::Object, "bobs3d", "object text"},
  };
  // The first column is the manifest key, the second the file name stem, so ball3 may name a file
  // ball3.png. They are literals because AreaDef keeps bare pointers: a string put together inside
  // the loop would be gone by the time the list is read.
  static const char* const kBalls[8][2] = {{"ball0", "ball0"}, {"ball1", "ball1"}, {"ball2", "ball2"},
                                           {"ball3", "ball3"}, {"ball4", "ball4"}, {"ball5", "ball5"},
                                           {"ball6", "ball6"}, {"ball7", "ball7"}};
  // The pictures follow the object text without a gap. That text starts at 48 and has 10240 bytes,
  // so ball0 begins at 10288, ball1 at 20528 and ball7 at 10288 + 7 * 10240 = 81968, ending at
  // 92208. If the size of the object text changes, 10288 has to move along with it, or the areas
  // overlap or leave a hole. A ball is packed on its own, independent of the other seven.
  for (uint32_t k = 0; k < 8; ++k)
    v.push_back({"bobs3d", kBalls[k][0], Block::O3D, 10288 + k * 10240, 10240, true, A::Picture,
                 kBalls[k][1], "ball picture"});
  // Not packable, so unpack writes the stored bytes without looking for a payload, under the name
  // library.dll when they begin with MZ. An area of zeros alone gives no file, just a comment line
  // that calls it empty.
  v.push_back({"library", "dll", Block::DLL, 8, 161280, false, A::Library, "library",
               "Windows DLL of the music player library; empty: none"});
  return v;
}

}  // namespace

// Callers share one list, which is valid until the program ends. In a Length row, length_of must
// be the key of an area in the same table: unpack joins both names, as in music.data, to find the
// length of the content. A key that matches no area would count as length 0 there, and the size
// would then be written out as a fixed number instead of being left to the file.
const std::vector<FieldDef>& fields() {
  static const std::vector<FieldDef> f = make_fields();
  return f;
}

// unpack scans the whole list once for each table, so the areas of a table need not stand
// together, but their order here is the order of their manifest lines. It goes through the areas
// of a table before the fields, because the Length fields need the content lengths found on the
// way.
const std::vector<AreaDef>& areas() {
  static const std::vector<AreaDef> a = make_areas();
  return a;
}

}  // namespace cl::author
