/*
 * Describes the image format as constant tables: which dotted key stands for which bytes of which
 * block, with type, range, unit and help text. Single 4-byte values are in kFields, longer
 * stretches of text or file data in kAreas, and both name their group by a row of kTables. kRecord
 * then ties these entries to the Settings members, looking each key up through F or A while
 * compiling. At run time callers walk the tables through spans or look up one key such as
 * "logo.x"; they get pointers into the tables themselves, which are never written to.
 */
#include "image/fields.h"

namespace cl::image {

namespace {

using T = FieldType;
using K = AreaKind;
using B = Block;

// Every .table string in kFields and kAreas has its row here, and the row's block is the block
// those entries give. Nothing in these tables checks that agreement, so a new group needs a row
// here and the same name and block in its entries. The image row has no slot of its own and
// carries B::Count instead, so its block must not be used as an index without a test; its keys
// stand in kOtherKeys. The patch keys there have no row at all.
constexpr Table kTables[] = {
    {"image", B::Count, "layout version and where the FIN tag stands"},
    {"switches", B::DAT, "DAT: which effects run (true / false)"},
    {"screen", B::SCR, "SCR: screen and general behaviour"},
    {"starfield", B::STA, "STA: starfield"},
    {"separator_bars", B::RAS, "RAS: separator bars at the borders"},
    {"copper", B::COP, "COP: copper bars, raster bars, text lines and scrollers"},
    {"timeline", B::RGI, "RGI: timeline, in timeline seconds (0 = not scheduled / no stop)"},
    {"music", B::MUS, "MUS: music"},
    {"font8", B::F08, "F08: 8-pixel font picture"},
    {"font16", B::F16, "F16: 16-pixel font picture"},
    {"font32", B::F32, "F32: 32-pixel font picture"},
    {"logo", B::LG0, "LG0: logo picture or movie"},
    {"background", B::BAK, "BAK: background picture"},
    {"texts", B::TXT, "TXT: the four texts and the after-exit name"},
    {"info", B::NFO, "NFO: info text pages"},
    {"dots", B::T3D, "T3D: dot object"},
    {"vector", B::VEC, "VEC: vector object"},
    {"bouncing_bobs", B::FBB, "FBB: bouncing bobs"},
    {"bobs3d", B::O3D, "3DO: 3D-bob object"},
    {"library", B::DLL, "DLL: player library file image"},
};

// The list is a guide to the values, not a limit on them: 0 stands for everything except 1 and 2,
// so a stored 7 means a window of width x height too. That is why screen.mode has choices but no
// min or max, as do the other fields that point to a Choice list. The demo made in code in
// builtin.cpp uses 0 with 640 x 480.
constexpr Choice kScreenModes[] = {
    {0, "window of width x height (any value but 1 and 2)"},
    {1, "full screen"},
    {2, "window as large as the desktop"},
};
// The labels split all integers between them: 0 is fixed, any other value below 2 turns, so -3
// counts as 1, and 5 counts as 2. The type also changes what other starfield fields mean. With
// type 1, a speed of 0.5 turns the direction by half a phase unit per frame, so a full turn of 720
// units takes 1440 frames; with type 2 the same 0.5 is 0.005 radian per frame. The layers field
// likewise goes from a number of layers to a flying speed.
constexpr Choice kStarTypes[] = {
    {0, "flat, fixed direction"},
    {1, "flat, turning direction (any value below 2)"},
    {2, "3D (2 or more)"},
};
// Value 0 takes in whatever is not 1, 2 or 3, so a stored 9 or -1 is described as a tracker
// module. The kind does not change where the tune is kept: all four use the one music.data area.
// Its note in kFields spells the numbers out again and has to follow any change made here.
constexpr Choice kPlayerKinds[] = {
    {0, "tracker module (any value but 1..3)"},
    {1, "V2"},
    {2, "XMR"},
    {3, "SID"},
};
// The order carries meaning for the reader: 1 to 5 work on rows and 6 to 7 on columns, and the
// note of logo.wobble_mode names those two ranges in words. A mode inserted in the middle would
// make that note wrong and shift the meaning of numbers already stored in images. Unlike the
// screen modes, no label here takes in the values outside 0 to 7.
constexpr Choice kWobbleModes[] = {
    {0, "none"},
    {1, "rows up and down"},
    {2, "rows sideways"},
    {3, "rows in circles"},
    {4, "rows rolling through a band"},
    {5, "rows rolling through a band, faint at its top"},
    {6, "columns sideways"},
    {7, "columns up and down"},
};
// Value 2 is the example for everything other than 0 and 1, so a stored -1 or 7 also means that
// the first page stays. The choice bears on the fields beside it: info.page_time_frames gives the
// stay of a complete page, which has no end when the first page is kept for good.
constexpr Choice kRevealModes[] = {
    {0, "whole pages"},
    {1, "typed, a character per frame"},
    {2, "the first page for good (any value but 0 and 1)"},
};
constexpr Choice kAlignments[] = {
    {0, "left"},
    {1, "centred"},
    {2, "right"},
};
// The stored number is an index and not a size: 0, 1 and 2 stand for 8, 16 and 32 pixels, so
// writing 16 to get the 16-pixel font picks none of them. The help of info.font says that such a
// value draws nothing, while this list has no entry for that case. The pictures come from the
// font8, font16 and font32 areas.
constexpr Choice kInfoFonts[] = {
    {0, "8-pixel font"},
    {1, "16-pixel font"},
    {2, "32-pixel font"},
};
// These belong to image.fin_offset in kOtherKeys, not to a Field. The numbers follow the layout
// constants, but the words do not: the 1024 in the first label and the default "2161920" in
// kOtherKeys are plain text and must be changed by hand with the layout. With those figures the
// last slot ends at 2161920 - 1024 = 2160896, which is what the second choice stands for.
constexpr Choice kFinOffsets[] = {
    {int32_t(kFinOffset), "1024 bytes after the last slot, as images are written"},
    {int32_t(kSlotsSize), "right after the last slot"},
};
// These are names and not numbered choices, because dots.shape stores the shape as text; the area
// points here through .values, and order has no effect on what is stored. The area is 12 bytes
// long and its note allows 11, so a new name must not be longer than that; the longest now,
// waveyplain, has 10. The help says an unknown name makes a sphere, so a misspelt one gives a
// different shape and no error.
constexpr const char* kDotShapes[] = {
    "3dstars",    "sphere", "cone",   "twist",  "cylinder", "hat",  "bendplain", "curl",  "torus2",
    "waveyplain", "torus",  "pillow", "plain1", "hmm",      "cool", "yo",        "plain", "bo-tie",
};

// The object offsets count only in the windowed modes, the side swings only
// full screen (where the offsets are 0).
constexpr const char* kOffsetNote = "pixels, windowed modes only; the player uses it negated";
// Shared by swing_x and swing_y of both vector and bobs3d, so an edit shows in four fields. The
// depth swings, vector.swing_distance and bobs3d.swing_depth, have their own note without the
// full-screen limit and must not be switched to this one.
constexpr const char* kSwingNote = "full screen only: phase units per frame, 0 no swing";

// Means pixels of the screen or window. The raster wave amplitudes have keys ending in _px but use
// "texture pixels" instead, so the unit cannot be told from the key's ending.
constexpr const char* kPx = "pixels";
// Read the help along with this unit, because two of its three fields store one less than the
// frames they last. A timeline.second_length of 59 gives a second of 60 frames, and a
// logo.movie_frame_delay of 0 shows a new movie frame on every frame. The third,
// info.page_time_frames, is described without that extra one.
constexpr const char* kFrames = "frames";
// What it is a percentage of depends on the field. For screen.border_percent it is the screen
// height, so 10 on a screen 480 high gives borders of 48 pixels each. For
// bouncing_bobs.size_percent it is the bob's picture, and that field sets a max but no min because
// a negative value asks for random sizes.
constexpr const char* kPercent = "percent";
// Used by the four Length fields and no others. Each counts the bytes of the area it names in
// length_of.
constexpr const char* kBytes = "bytes";
// These are not clock seconds. One lasts second_length + 1 frames, so with the default of 59 a
// start of 10 comes after 600 frames, which is ten real seconds only at 60 frames per second. All
// the start and stop fields made by CL_ENTRY use this unit, and so does timeline.length_seconds,
// so changing second_length stretches or shortens the whole schedule.
constexpr const char* kSeconds = "timeline seconds";
// A period in frames is 720 divided by the value. The demo made in code sets copper.bar_speed to
// 4, so its bars need 720 / 4 = 180 frames for one period. Integer fields such as that one can go
// no slower than 1, or 720 frames, short of standing still, while the float swings of vector and
// bobs3d can.
constexpr const char* kPhase = "phase units per frame";  // 720 a turn
// A full turn takes 360 divided by the value, so 2 degrees per frame needs 180 frames. The dots
// fields with this unit are floats and can turn by parts of a degree; bouncing_bobs.turning is an
// integer and takes whole degrees only.
constexpr const char* kDegrees = "degrees per frame";
// The stored value is a hundred times the angle in radians: 1.0 means 0.01 radian per frame, so a
// full turn of about 6.283 radians takes some 628 frames. The dots turn in degrees per frame
// instead, so a speed copied from dots to vector or bobs3d gives a different turn: 1 degree is
// about 1.745 in this unit.
constexpr const char* kRadians = "hundredths of a radian per frame";

// clang-format off
constexpr Field kFields[] = {
    // DAT
    {.table = "switches", .key = "starfield", .block = B::DAT, .offset = 8, .type = T::Switch,
     .help = "the starfield runs"},
    {.table = "switches", .key = "scroller1", .block = B::DAT, .offset = 12, .type = T::Switch,
     .help = "scroller 1 (16-pixel font, text 2) runs"},
    {.table = "switches", .key = "scroller2", .block = B::DAT, .offset = 16, .type = T::Switch,
     .help = "scroller 2 (32-pixel font, text 3) runs"},
    {.table = "switches", .key = "separator_bars", .block = B::DAT, .offset = 20, .type = T::Switch,
     .help = "the separator bars at the two borders are drawn"},
    {.table = "switches", .key = "copper_bars", .block = B::DAT, .offset = 24, .type = T::Switch,
     .help = "the bouncing copper bars run"},
    {.table = "switches", .key = "raster_bars", .block = B::DAT, .offset = 28, .type = T::Switch,
     .help = "the raster bars run"},
    {.table = "switches", .key = "music", .block = B::DAT, .offset = 32, .type = T::Switch,
     .help = "the music plays"},
    {.table = "switches", .key = "logo", .block = B::DAT, .offset = 36, .type = T::Switch,
     .help = "the logo is shown"},
    {.table = "switches", .key = "background", .block = B::DAT, .offset = 40, .type = T::Switch,
     .help = "the background picture is shown"},
    {.table = "switches", .key = "top_line", .block = B::DAT, .offset = 44, .type = T::Switch,
     .help = "the top text line (text 1) is shown", .note = "top text line"},
    {.table = "switches", .key = "bottom_line", .block = B::DAT, .offset = 48, .type = T::Switch,
     .help = "the bottom text line (text 4) is shown", .note = "bottom text line"},
    {.table = "switches", .key = "bobs3d", .block = B::DAT, .offset = 52, .type = T::Switch,
     .help = "the 3D-bob object runs", .note = "3D bobs"},
    {.table = "switches", .key = "info_pages", .block = B::DAT, .offset = 56, .type = T::Switch,
     .help = "the info text pages are shown"},
    {.table = "switches", .key = "dot_object", .block = B::DAT, .offset = 60, .type = T::Switch,
     .help = "the dot object runs"},
    {.table = "switches", .key = "vector_object", .block = B::DAT, .offset = 64, .type = T::Switch,
     .help = "the vector object runs"},
    {.table = "switches", .key = "bouncing_bobs", .block = B::DAT, .offset = 68, .type = T::Switch,
     .help = "the bouncing bobs run"},
    // SCR
    {.table = "screen", .key = "setup_dialog", .block = B::SCR, .offset = 8, .type = T::Switch,
     .help = "a dialog asks for the screen mode and size before the demo starts",
     .note = "ask for the screen mode at start"},
    {.table = "screen", .key = "mode", .block = B::SCR, .offset = 12, .type = T::Int, .choices = kScreenModes,
     .help = "how the demo is shown: full screen or in a window",
     .note = "1 full screen, 2 window as large as the desktop, other: window of width x height"},
    {.table = "screen", .key = "width_px", .block = B::SCR, .offset = 16, .type = T::Int, .def = 640,
     .unit = kPx, .min = 1, .max = 16384,
     .help = "full-screen width or window width; a size out of range falls back to 640 x 480",
     .note = "full-screen width, or window width"},
    {.table = "screen", .key = "height_px", .block = B::SCR, .offset = 20, .type = T::Int, .def = 480,
     .unit = kPx, .min = 1, .max = 16384, .help = "full-screen height or window height"},
    {.table = "screen", .key = "border_percent", .block = B::SCR, .offset = 24, .type = T::Int,
     .unit = kPercent, .min = 0, .max = 100,
     .help = "height of the top and bottom borders, in percent of the screen height",
     .note = "top and bottom border, % of the screen height"},
    {.table = "screen", .key = "exit_key", .block = B::SCR, .offset = 28, .type = T::Int, .def = 27,
     .min = 1, .max = 254, .help = "the key that ends the demo, as a Windows virtual-key code",
     .note = "Windows virtual-key code (27 Escape, 1 left mouse button)"},
    {.table = "screen", .key = "background_colour", .block = B::SCR, .offset = 32, .type = T::Colour,
     .help = "the colour the screen is cleared to every frame"},
    // STA
    {.table = "starfield", .key = "count", .block = B::STA, .offset = 8, .type = T::Int, .unit = "stars",
     .min = 0, .help = "number of stars", .note = "stars"},
    {.table = "starfield", .key = "layers", .block = B::STA, .offset = 12, .type = T::Int,
     .help = "flat: number of speed layers (1..10); 3D: flying speed in tens of depth units per frame",
     .note = "flat: speed layers, used within 1..10; 3D: flying speed, tens of depth units per frame"},
    {.table = "starfield", .key = "type", .block = B::STA, .offset = 16, .type = T::Int, .choices = kStarTypes,
     .help = "a flat starfield moving in a fixed or turning direction, or stars flying in 3D",
     .note = "0 flat, fixed direction; 1 (any value below 2) flat, turning direction; 2 or more 3D"},
    {.table = "starfield", .key = "speed", .block = B::STA, .offset = 20, .type = T::Float,
     .help = "flat, turning: direction change per frame (phase units); 3D: turning speed "
             "(hundredths of a radian per frame)",
     .note = "flat, type not 0: direction change per frame, phase units (720 a turn); "
             "3D: turning speed about each axis switched on below, hundredths of a radian per frame"},
    {.table = "starfield", .key = "rotate_x", .block = B::STA, .offset = 24, .type = T::Switch,
     .help = "3D: the star cloud turns about the x axis", .note = "3D: turn about the x axis"},
    {.table = "starfield", .key = "rotate_y", .block = B::STA, .offset = 28, .type = T::Switch,
     .help = "3D: the star cloud turns about the y axis", .note = "3D: turn about the y axis"},
    {.table = "starfield", .key = "rotate_z", .block = B::STA, .offset = 32, .type = T::Switch,
     .help = "3D: the star cloud turns about the z axis", .note = "3D: turn about the z axis"},
    {.table = "starfield", .key = "use_picture", .block = B::STA, .offset = 36, .type = T::Switch,
     .help = "stars are drawn with the star picture instead of as pixels", .note = "draw the star picture"},
    // RAS
    {.table = "separator_bars", .key = "colour", .block = B::RAS, .offset = 8, .type = T::Colour,
     .help = "colour of the separator bars at the borders"},
    // COP
    {.table = "copper", .key = "bar_count", .block = B::COP, .offset = 8, .type = T::Int, .unit = "bars",
     .min = 0, .max = 98, .help = "number of bouncing copper bars", .note = "bouncing bars, 0..98"},
    {.table = "copper", .key = "bar_speed", .block = B::COP, .offset = 12, .type = T::Int, .unit = kPhase,
     .help = "how fast the copper bars bounce (720 phase units a period)",
     .note = "phase units per frame (720 a period)"},
    {.table = "copper", .key = "bar_height_px", .block = B::COP, .offset = 16, .type = T::Int, .unit = kPx,
     .help = "height of one copper bar; below 1 the bars are 2 pixels high", .note = "below 1: 2 pixels"},
    {.table = "copper", .key = "bar_colour", .block = B::COP, .offset = 20, .type = T::Colour,
     .help = "colour of the last, brightest copper bar; the others are darker",
     .note = "colour of the last, brightest bar"},
    {.table = "copper", .key = "raster_colour", .block = B::COP, .offset = 24, .type = T::Colour,
     .help = "base colour of the raster bars; -1 picks a random colour at start",
     .note = "raster base colour, -1 random"},
    {.table = "copper", .key = "raster_scroll_speed", .block = B::COP, .offset = 28, .type = T::Float,
     .unit = "rows per frame", .help = "how fast the raster strip scrolls; the sign picks the direction",
     .note = "strip rows per frame; the sign picks the direction, 0 stands still"},
    {.table = "copper", .key = "raster_column_amplitude_px", .block = B::COP, .offset = 32, .type = T::Int,
     .unit = "texture pixels", .help = "amplitude of the raster bars' column wave",
     .note = "column wave, texture pixels"},
    {.table = "copper", .key = "raster_column_step", .block = B::COP, .offset = 36, .type = T::Int,
     .unit = "phase units", .help = "phase step of the column wave from one column to the next",
     .note = "column wave, phase units from one column to the next"},
    {.table = "copper", .key = "raster_row_amplitude_px", .block = B::COP, .offset = 40, .type = T::Int,
     .unit = "texture pixels", .max = 29, .help = "amplitude of the raster bars' row wave (at most 29)",
     .note = "row wave, texture pixels; above 29 used as 29"},
    {.table = "copper", .key = "raster_row_step", .block = B::COP, .offset = 44, .type = T::Int,
     .unit = "phase units", .help = "phase step of the row wave from one row to the next",
     .note = "row wave, phase units from one row to the next"},
    {.table = "copper", .key = "unread_48", .block = B::COP, .offset = 48, .type = T::Int,
     .help = "kept in the image, never read by the player", .note = "not read by the player"},
    {.table = "copper", .key = "unread_52", .block = B::COP, .offset = 52, .type = T::Int,
     .help = "kept in the image, never read by the player", .note = "not read by the player"},
    {.table = "copper", .key = "top_line_scrolls", .block = B::COP, .offset = 56, .type = T::Switch,
     .help = "the top text line scrolls instead of standing still"},
    {.table = "copper", .key = "top_line_speed", .block = B::COP, .offset = 60, .type = T::Int,
     .unit = "pixels per frame", .help = "scroll speed of the top text line (the sign is ignored)",
     .note = "pixels per frame, the sign is ignored"},
    {.table = "copper", .key = "top_line_y", .block = B::COP, .offset = 64, .type = T::Int, .def = -1,
     .unit = kPx, .min = -1, .help = "y of the top text line; -1 puts it in the top border",
     .note = "pixels, -1 in the top border"},
    {.table = "copper", .key = "bottom_line_scrolls", .block = B::COP, .offset = 68, .type = T::Switch,
     .help = "the bottom text line scrolls instead of standing still"},
    {.table = "copper", .key = "bottom_line_speed", .block = B::COP, .offset = 72, .type = T::Int,
     .unit = "pixels per frame", .help = "scroll speed of the bottom text line (the sign is ignored)",
     .note = "pixels per frame, the sign is ignored"},
    {.table = "copper", .key = "bottom_line_y", .block = B::COP, .offset = 76, .type = T::Int, .def = -1,
     .unit = kPx, .min = -1, .help = "y of the bottom text line; -1 puts it in the bottom border",
     .note = "pixels, -1 in the bottom border"},
    {.table = "copper", .key = "scroller1_wave_height", .block = B::COP, .offset = 80, .type = T::Int,
     .unit = kPx, .help = "how far scroller 1 waves up and down; 0 keeps it straight",
     .note = "wave amplitude in pixels, 0 no wave"},
    {.table = "copper", .key = "scroller1_wave_speed", .block = B::COP, .offset = 84, .type = T::Int,
     .unit = kPhase, .help = "how fast scroller 1's wave moves", .note = "phase units per frame"},
    {.table = "copper", .key = "scroller1_y", .block = B::COP, .offset = 88, .type = T::Int, .def = -1,
     .unit = kPx, .min = -1, .help = "y of scroller 1; -1 centres it", .note = "pixels, -1 centred"},
    {.table = "copper", .key = "scroller2_wave_height", .block = B::COP, .offset = 92, .type = T::Int,
     .unit = kPx, .help = "how far scroller 2 waves up and down; 0 keeps it straight",
     .note = "wave amplitude in pixels, 0 no wave"},
    {.table = "copper", .key = "scroller2_wave_speed", .block = B::COP, .offset = 96, .type = T::Int,
     .unit = kPhase, .help = "how fast scroller 2's wave moves", .note = "phase units per frame"},
    {.table = "copper", .key = "scroller2_y", .block = B::COP, .offset = 100, .type = T::Int, .def = -1,
     .unit = kPx, .min = -1, .help = "y of scroller 2; -1 centres it", .note = "pixels, -1 centred"},
    // RGI
    {.table = "timeline", .key = "length_seconds", .block = B::RGI, .offset = 8, .type = T::Int,
     .unit = kSeconds, .help = "the timeline starts over after this second; 0 or less never",
     .note = "restart after this second; 0 or less never"},
    {.table = "timeline", .key = "second_length", .block = B::RGI, .offset = 12, .type = T::Int, .def = 59,
     .unit = kFrames, .min = 0, .help = "a timeline second lasts (value + 1) frames",
     .note = "a timeline second passes every (value + 1) frames"},
    {.table = "timeline", .key = "time_display", .block = B::RGI, .offset = 16, .type = T::Switch,
     .help = "a line shows the timeline time and the frame rate", .note = "time and frame-rate line"},
    // MUS
    {.table = "music", .key = "player_kind", .block = B::MUS, .offset = 8, .type = T::Int,
     .choices = kPlayerKinds, .help = "which player plays the music data",
     .note = "0 tracker module (FMOD), 1 V2, 2 XMR, 3 SID"},
    {.table = "music", .key = "size_bytes", .block = B::MUS, .offset = 12, .type = T::Length, .unit = kBytes,
     .min = 0, .max = 524288, .help = "size of the music data when it is stored unpacked",
     .note = "left out: the music file's size; not read when the music is packed", .length_of = "data"},
    // LG0
    {.table = "logo", .key = "wobble_mode", .block = B::LG0, .offset = 8, .type = T::Int,
     .choices = kWobbleModes, .help = "how the logo's rows or columns wave (not for a movie)",
     .note = "0 none, 1..5 rows, 6..7 columns; ignored for a movie"},
    {.table = "logo", .key = "x", .block = B::LG0, .offset = 12, .type = T::Int, .def = -1, .unit = kPx,
     .min = -1, .help = "x of the logo's top-left corner; -1 centres it", .note = "pixels, -1 centred"},
    {.table = "logo", .key = "y", .block = B::LG0, .offset = 16, .type = T::Int, .def = -1, .unit = kPx,
     .min = -1, .help = "y of the logo's top-left corner; -1 centres it", .note = "pixels, -1 centred"},
    {.table = "logo", .key = "fade", .block = B::LG0, .offset = 20, .type = T::Switch,
     .help = "the logo fades in when it starts and out when it is stopped",
     .note = "fade in from alpha 0, fade out when stopped"},
    {.table = "logo", .key = "fade_step", .block = B::LG0, .offset = 24, .type = T::Int,
     .unit = "alpha per frame", .min = 0, .max = 255, .help = "how fast the logo fades in",
     .note = "fade-in alpha step per frame"},
    {.table = "logo", .key = "fade_max", .block = B::LG0, .offset = 28, .type = T::Int, .unit = "alpha",
     .min = 0, .max = 255, .help = "the logo fades in until its alpha reaches this limit",
     .note = "fade-in limit, alpha 0..255: the alpha stays below it"},
    {.table = "logo", .key = "movie", .block = B::LG0, .offset = 32, .type = T::Switch,
     .help = "the logo file is a movie, not a picture", .note = "the logo file is a movie"},
    {.table = "logo", .key = "movie_frame_delay", .block = B::LG0, .offset = 36, .type = T::Int,
     .unit = kFrames, .min = 0, .help = "a movie shows a new frame every (value + 1) frames",
     .note = "a new movie frame every (value + 1) frames"},
    {.table = "logo", .key = "movie_size_bytes", .block = B::LG0, .offset = 40, .type = T::Length,
     .unit = kBytes, .min = 0, .max = 524288, .help = "size of the movie file (0 unless the logo is a movie)",
     .note = "left out: the movie file's size (0 unless movie)", .length_of = "picture"},
    // NFO
    {.table = "info", .key = "x", .block = B::NFO, .offset = 8, .type = T::Int, .unit = kPx,
     .help = "x of the lines: their left edge, centre or right edge, by the alignment",
     .note = "pixels: left edge, centre or right edge of every line, by align"},
    {.table = "info", .key = "y", .block = B::NFO, .offset = 12, .type = T::Int, .unit = kPx,
     .help = "y of the first line's top edge", .note = "pixels: top edge of line 0"},
    {.table = "info", .key = "reveal", .block = B::NFO, .offset = 16, .type = T::Int, .choices = kRevealModes,
     .help = "how the pages appear: whole, typed, or only the first page",
     .note = "0 whole pages, 1 typed a character per frame, other: the first page for good"},
    {.table = "info", .key = "align", .block = B::NFO, .offset = 20, .type = T::Int, .choices = kAlignments,
     .help = "how each line stands at x", .note = "0 left, 1 centred, 2 right"},
    {.table = "info", .key = "last_line", .block = B::NFO, .offset = 24, .type = T::Int, .min = 0,
     .help = "number of the last line of a page (lines per page - 1)",
     .note = "last line number of a page (lines per page - 1)"},
    {.table = "info", .key = "page_time_frames", .block = B::NFO, .offset = 28, .type = T::Int,
     .unit = kFrames, .min = 0, .help = "how long a complete page stays", .note = "frames a page stays"},
    {.table = "info", .key = "font", .block = B::NFO, .offset = 32, .type = T::Int, .choices = kInfoFonts,
     .help = "the font of the pages; any other value draws nothing",
     .note = "0 8-pixel, 1 16-pixel, 2 32-pixel font, other: nothing drawn"},
    {.table = "info", .key = "last_page", .block = B::NFO, .offset = 36, .type = T::Int, .min = 0,
     .help = "number of the last page shown (pages - 1)", .note = "last page number (pages - 1)"},
    // T3D
    {.table = "dots", .key = "x_swing", .block = B::T3D, .offset = 20, .type = T::Int, .unit = kPx,
     .help = "how far the dot object swings left and right", .note = "horizontal swing amplitude, pixels"},
    {.table = "dots", .key = "y_swing", .block = B::T3D, .offset = 24, .type = T::Int, .unit = kPx,
     .help = "how far the dot object swings up and down", .note = "vertical swing amplitude, pixels"},
    {.table = "dots", .key = "shading", .block = B::T3D, .offset = 28, .type = T::Switch,
     .help = "far dots are drawn darker; off: all dots white", .note = "depth shading"},
    {.table = "dots", .key = "x_swing_step", .block = B::T3D, .offset = 32, .type = T::Float, .unit = kDegrees,
     .help = "speed of the horizontal swing; 0 none", .note = "degrees per frame, 0 no horizontal swing"},
    {.table = "dots", .key = "y_swing_step", .block = B::T3D, .offset = 36, .type = T::Float, .unit = kDegrees,
     .help = "speed of the vertical swing; 0 none", .note = "degrees per frame, 0 no vertical swing"},
    {.table = "dots", .key = "rotate_x_step", .block = B::T3D, .offset = 40, .type = T::Float,
     .unit = kDegrees, .help = "turning speed about the x axis", .note = "degrees per frame"},
    {.table = "dots", .key = "rotate_y_step", .block = B::T3D, .offset = 44, .type = T::Float,
     .unit = kDegrees, .help = "turning speed about the y axis", .note = "degrees per frame"},
    {.table = "dots", .key = "rotate_z_step", .block = B::T3D, .offset = 48, .type = T::Float,
     .unit = kDegrees, .help = "turning speed about the z axis", .note = "degrees per frame"},
    // VEC
    {.table = "vector", .key = "x_offset", .block = B::VEC, .offset = 8, .type = T::Int, .unit = kPx,
     .help = "moves the vector object sideways (windowed modes only)", .note = kOffsetNote},
    {.table = "vector", .key = "y_offset", .block = B::VEC, .offset = 12, .type = T::Int, .unit = kPx,
     .help = "moves the vector object up or down (windowed modes only)", .note = kOffsetNote},
    {.table = "vector", .key = "distance", .block = B::VEC, .offset = 16, .type = T::Int,
     .help = "how far the object stands from the viewer; also how far it swings in depth",
     .note = "depth offset, also the depth swing amplitude"},
    {.table = "vector", .key = "turn_x", .block = B::VEC, .offset = 20, .type = T::Float, .unit = kRadians,
     .help = "turning speed about the x axis", .note = "hundredths of a radian per frame"},
    {.table = "vector", .key = "turn_y", .block = B::VEC, .offset = 24, .type = T::Float, .unit = kRadians,
     .help = "turning speed about the y axis", .note = "hundredths of a radian per frame"},
    {.table = "vector", .key = "turn_z", .block = B::VEC, .offset = 28, .type = T::Float, .unit = kRadians,
     .help = "turning speed about the z axis", .note = "hundredths of a radian per frame"},
    {.table = "vector", .key = "swing_x", .block = B::VEC, .offset = 32, .type = T::Float, .unit = kPhase,
     .help = "speed of the sideways swing (full screen only); 0 none", .note = kSwingNote},
    {.table = "vector", .key = "swing_y", .block = B::VEC, .offset = 36, .type = T::Float, .unit = kPhase,
     .help = "speed of the up-and-down swing (full screen only); 0 none", .note = kSwingNote},
    {.table = "vector", .key = "swing_distance", .block = B::VEC, .offset = 40, .type = T::Float,
     .unit = kPhase, .help = "speed of the swing in depth; 0 none",
     .note = "phase units per frame, 0 no depth swing"},
    {.table = "vector", .key = "text_length", .block = B::VEC, .offset = 44, .type = T::Length,
     .unit = kBytes, .min = 0, .help = "length of the object text",
     .note = "left out: the object text's size", .length_of = "object"},
    // FBB
    {.table = "bouncing_bobs", .key = "count", .block = B::FBB, .offset = 8, .type = T::Int, .unit = "bobs",
     .min = 0, .max = 100000, .help = "number of bouncing bobs", .note = "bobs"},
    {.table = "bouncing_bobs", .key = "size_percent", .block = B::FBB, .offset = 12, .type = T::Int,
     .def = 100, .unit = kPercent, .max = 100,
     .help = "size of a bob against its picture; below 0 each bob gets a random size of its own",
     .note = "% of the picture; negative: each bob its own random 25..100 %"},
    {.table = "bouncing_bobs", .key = "alpha_percent", .block = B::FBB, .offset = 16, .type = T::Int,
     .def = 100, .unit = kPercent, .min = 0, .max = 100, .help = "opacity of the bobs",
     .note = "opacity, 0..100 %"},
    {.table = "bouncing_bobs", .key = "turning", .block = B::FBB, .offset = 20, .type = T::Int,
     .unit = kDegrees, .help = "how fast the bobs turn; 0 they do not",
     .note = "degrees per frame, 0 the bobs do not turn"},
    // 3DO
    {.table = "bobs3d", .key = "x_offset", .block = B::O3D, .offset = 8, .type = T::Int, .unit = kPx,
     .help = "moves the 3D-bob object sideways (windowed modes only)", .note = kOffsetNote},
    {.table = "bobs3d", .key = "y_offset", .block = B::O3D, .offset = 12, .type = T::Int, .unit = kPx,
     .help = "moves the 3D-bob object up or down (windowed modes only)", .note = kOffsetNote},
    {.table = "bobs3d", .key = "depth_shift", .block = B::O3D, .offset = 16, .type = T::Int,
     .help = "shifts the object in depth; also how far it swings in depth",
     .note = "depth shift, also the depth swing amplitude"},
    {.table = "bobs3d", .key = "turn_z", .block = B::O3D, .offset = 20, .type = T::Float, .unit = kRadians,
     .help = "turning speed about the z axis", .note = "hundredths of a radian per frame"},
    {.table = "bobs3d", .key = "turn_y", .block = B::O3D, .offset = 24, .type = T::Float, .unit = kRadians,
     .help = "turning speed about the y axis", .note = "hundredths of a radian per frame"},
    {.table = "bobs3d", .key = "turn_x", .block = B::O3D, .offset = 28, .type = T::Float, .unit = kRadians,
     .help = "turning speed about the x axis", .note = "hundredths of a radian per frame"},
    {.table = "bobs3d", .key = "swing_x", .block = B::O3D, .offset = 32, .type = T::Float, .unit = kPhase,
     .help = "speed of the sideways swing (full screen only); 0 none", .note = kSwingNote},
    {.table = "bobs3d", .key = "swing_y", .block = B::O3D, .offset = 36, .type = T::Float, .unit = kPhase,
     .help = "speed of the up-and-down swing (full screen only); 0 none", .note = kSwingNote},
    {.table = "bobs3d", .key = "swing_depth", .block = B::O3D, .offset = 40, .type = T::Float, .unit = kPhase,
     .help = "speed of the swing in depth; 0 none", .note = "phase units per frame, 0 no depth swing"},
    {.table = "bobs3d", .key = "text_length", .block = B::O3D, .offset = 44, .type = T::Length,
     .unit = kBytes, .min = 0, .help = "length of the object text",
     .note = "left out: the object text's size", .length_of = "object"},
    // RGI: the fourteen timeline entries, in block order.
#define CL_ENTRY(name, i, what)                                                                       \
  {.table = "timeline", .key = name "_start", .block = B::RGI, .offset = 20 + 8 * (i), .type = T::Int, \
   .unit = kSeconds, .min = 0, .help = "second at which the timeline starts " what "; 0 not scheduled"}, \
  {.table = "timeline", .key = name "_stop", .block = B::RGI, .offset = 24 + 8 * (i), .type = T::Int,  \
   .unit = kSeconds, .min = 0, .help = "second at which the timeline stops " what "; 0 no stop"}
    CL_ENTRY("bobs3d", 0, "the 3D bobs"),
    CL_ENTRY("dot_object", 1, "the dot object"),
    CL_ENTRY("vector_object", 2, "the vector object"),
    CL_ENTRY("logo", 3, "the logo"),
    CL_ENTRY("copper_bars", 4, "the copper bars"),
    CL_ENTRY("raster_bars", 5, "the raster bars"),
    CL_ENTRY("background", 6, "the background picture"),
    CL_ENTRY("starfield", 7, "the starfield"),
    CL_ENTRY("scroller1", 8, "scroller 1"),
    CL_ENTRY("scroller2", 9, "scroller 2"),
    CL_ENTRY("bottom_line", 10, "the bottom text line"),
    CL_ENTRY("top_line", 11, "the top text line"),
    CL_ENTRY("info_pages", 12, "the info pages"),
    CL_ENTRY("bouncing_bobs", 13, "the bouncing bobs"),
#undef CL_ENTRY
};
// clang-format on

#define CL_BALL(k)                                                                     \
  {                                                                                    \
    .table = "bobs3d", .key = "ball" #k, .block = B::O3D, .offset = 10288 + (k)*10240, \
    .size = 10240, .packable = true, .kind = K::Picture, .stem = "ball" #k,            \
    .what = "ball picture", .note = "ball picture",                                    \
    .help = "ball picture " #k ", for the bobs of the object text"                     \
  }

// clang-format off
constexpr Area kAreas[] = {
    {.table = "screen", .key = "title", .block = B::SCR, .offset = 36, .size = 20, .packable = false,
     .kind = K::Text, .stem = "title", .what = "demo title", .note = "window title, at most 19 bytes",
     .help = "title of the window or screen"},
    {.table = "starfield", .key = "picture", .block = B::STA, .offset = 40, .size = 10240, .packable = false,
     .kind = K::Picture, .stem = "star", .what = "star picture",
     .note = "star picture, a plain PNG (never packed)",
     .help = "picture the stars are drawn with (flat: a row of square frames)"},
    {.table = "music", .key = "data", .block = B::MUS, .offset = 16, .size = 524288, .packable = true,
     .kind = K::Music, .stem = "music", .what = "music", .note = "music file",
     .help = "the tune: a tracker module, or music for the player library"},
    {.table = "font8", .key = "picture", .block = B::F08, .offset = 8, .size = 10240, .packable = true,
     .kind = K::Picture, .stem = "font8", .what = "8-pixel font", .note = "font picture",
     .help = "the 8-pixel font, as a picture of its characters"},
    {.table = "font16", .key = "picture", .block = B::F16, .offset = 8, .size = 262144, .packable = true,
     .kind = K::Picture, .stem = "font16", .what = "16-pixel font", .note = "font picture",
     .help = "the 16-pixel font, as a picture of its characters"},
    {.table = "font32", .key = "picture", .block = B::F32, .offset = 8, .size = 262144, .packable = true,
     .kind = K::Picture, .stem = "font32", .what = "32-pixel font", .note = "font picture",
     .help = "the 32-pixel font, as a picture of its characters"},
    {.table = "logo", .key = "picture", .block = B::LG0, .offset = 44, .size = 524288, .packable = true,
     .kind = K::Logo, .stem = "logo", .what = "logo", .note = "logo picture or movie file",
     .help = "the logo picture, or the movie when logo.movie is on"},
    {.table = "background", .key = "picture", .block = B::BAK, .offset = 8, .size = 262144, .packable = true,
     .kind = K::Picture, .stem = "background", .what = "background picture", .note = "background picture",
     .help = "the picture behind everything"},
    {.table = "texts", .key = "top_line", .block = B::TXT, .offset = 8, .size = 5120, .packable = false,
     .kind = K::Text, .stem = "top_line", .what = "text 1 (top text line)", .note = "text 1, top text line",
     .help = "text of the top text line"},
    {.table = "texts", .key = "scroller1", .block = B::TXT, .offset = 5128, .size = 5120, .packable = false,
     .kind = K::Text, .stem = "scroller1", .what = "text 2 (scroller 1)", .note = "text 2, scroller 1",
     .help = "text of scroller 1"},
    {.table = "texts", .key = "scroller2", .block = B::TXT, .offset = 10248, .size = 5120, .packable = false,
     .kind = K::Text, .stem = "scroller2", .what = "text 3 (scroller 2)", .note = "text 3, scroller 2",
     .help = "text of scroller 2"},
    {.table = "texts", .key = "bottom_line", .block = B::TXT, .offset = 15368, .size = 5120, .packable = false,
     .kind = K::Text, .stem = "bottom_line", .what = "text 4 (bottom text line)",
     .note = "text 4, bottom text line", .help = "text of the bottom text line"},
    {.table = "texts", .key = "after_exit", .block = B::TXT, .offset = 20488, .size = 32, .packable = false,
     .kind = K::Text, .stem = "after_exit", .what = "after-exit name",
     .note = "program or document started after the demo, at most 31 bytes",
     .help = "program or document, beside the player, started when the demo ends"},
    {.table = "info", .key = "text", .block = B::NFO, .offset = 40, .size = 10240, .packable = false,
     .kind = K::Text, .stem = "info", .what = "info text", .note = "info text",
     .help = "the text of the info pages, a line a row"},
    {.table = "dots", .key = "shape", .block = B::T3D, .offset = 8, .size = 12, .packable = false,
     .kind = K::Text, .stem = "shape", .what = "dot object shape",
     .note = "dot object shape name, at most 11 bytes",
     .help = "name of the dot object's shape; an unknown name makes a sphere", .values = kDotShapes},
    {.table = "vector", .key = "object", .block = B::VEC, .offset = 48, .size = 10240, .packable = true,
     .kind = K::Object, .stem = "vector", .what = "vector object text", .note = "object text",
     .help = "object text: the vector object's points, surfaces and colours"},
    {.table = "bouncing_bobs", .key = "picture", .block = B::FBB, .offset = 24, .size = 10240,
     .packable = false, .kind = K::Picture, .stem = "bob", .what = "bouncing bob picture",
     .note = "bob picture, a plain PNG (never packed)", .help = "picture of a bouncing bob"},
    {.table = "bobs3d", .key = "object", .block = B::O3D, .offset = 48, .size = 10240, .packable = true,
     .kind = K::Object, .stem = "bobs3d", .what = "3D-bob object text", .note = "object text",
     .help = "object text: the 3D bobs' positions, pictures, sizes and wobbles"},
    CL_BALL(0), CL_BALL(1), CL_BALL(2), CL_BALL(3), CL_BALL(4), CL_BALL(5), CL_BALL(6), CL_BALL(7),
    {.table = "library", .key = "dll", .block = B::DLL, .offset = 8, .size = 161280, .packable = false,
     .kind = K::Library, .stem = "library", .what = "player library",
     .note = "Windows DLL of the music player library; empty: none",
     .help = "file image of the music player library, checked but never run"},
};
// clang-format on
#undef CL_BALL

// clang-format off
constexpr OtherKey kOtherKeys[] = {
    {"image.version", "string", "\"v1.05.311\"", {},
     "layout version written into the FIN block (at most 64 characters)"},
    {"image.fin_offset", "integer", "2161920", kFinOffsets, "bytes from the DAT tag to the FIN tag"},
    {"patch.block", "string", nullptr, {}, "[[patch]]: kind of the block the bytes fall in, a note for the reader"},
    {"patch.at", "integer", nullptr, {}, "[[patch]]: where the bytes go, counted from the DAT tag (required)"},
    {"patch.hex", "hex string", nullptr, {},
     "[[patch]]: bytes no field or file describes, in hexadecimal pairs (required)"},
};
// clang-format on

// A key the record names that the table lacks stops the build here.
constexpr const Field* F(std::string_view key) {
  // Runs while kRecord is being built by the compiler, so its cost does not reach the program. The
  // address it returns may be kept in a constexpr table because kFields has static storage. Only
  // the key is checked: a Float field paired with an .i member would still compile, so the match
  // between a field's type and the member pointer in kRecord is up to whoever edits it.
  for (const Field& f : kFields)
    if (f.named(key)) return &f;
  // A constant expression may not reach a throw, and this is what turns a misspelt key in kRecord
  // into a compile error. Returning nullptr instead would let the record build, and the member
  // would look like one of those that have no source in the image.
  throw "no such field";
}
// The same lookup for areas, needed by the two text members of kRecord, demo_title and dot_shape.
// Fields and areas are searched apart, so an area key such as "screen.title" given to F would stop
// the build even though the key exists.
constexpr const Area* A(std::string_view key) {
  for (const Area& a : kAreas)
    if (a.named(key)) return &a;
  // Serves the same purpose as the throw in F: renaming or removing an area that kRecord names
  // fails at compile time and not with a null text pointer later.
  throw "no such area";
}

using R = ReadRule;
using S = Settings;
using W = Switches;

// Settings members in declaration order, each with its source.
// clang-format off
constexpr RecordMember kRecord[] = {
    {.name = "starfield", .field = F("switches.starfield"), .rule = R::Switch, .sw = &W::starfield},
    {.name = "scroller1", .field = F("switches.scroller1"), .rule = R::Switch, .sw = &W::scroller1},
    {.name = "scroller2", .field = F("switches.scroller2"), .rule = R::Switch, .sw = &W::scroller2},
    {.name = "separator_bars", .field = F("switches.separator_bars"), .rule = R::Switch,
     .sw = &W::separator_bars},
    {.name = "copper_bars", .field = F("switches.copper_bars"), .rule = R::Switch, .sw = &W::copper_bars},
    {.name = "raster_bars", .field = F("switches.raster_bars"), .rule = R::Switch, .sw = &W::raster_bars},
    {.name = "music", .field = F("switches.music"), .rule = R::Switch, .sw = &W::music},
    {.name = "logo", .field = F("switches.logo"), .rule = R::Switch, .sw = &W::logo},
    {.name = "background", .field = F("switches.background"), .rule = R::Switch, .sw = &W::background},
    {.name = "top_line", .field = F("switches.top_line"), .rule = R::Switch, .sw = &W::top_line},
    {.name = "bottom_line", .field = F("switches.bottom_line"), .rule = R::Switch, .sw = &W::bottom_line},
    {.name = "bobs3d", .field = F("switches.bobs3d"), .rule = R::Switch, .sw = &W::bobs3d},
    {.name = "info_pages", .field = F("switches.info_pages"), .rule = R::Switch, .sw = &W::info_pages},
    {.name = "dot_object", .field = F("switches.dot_object"), .rule = R::Switch, .sw = &W::dot_object},
    {.name = "vector_object", .field = F("switches.vector_object"), .rule = R::Switch,
     .sw = &W::vector_object},
    {.name = "bouncing_bobs", .field = F("switches.bouncing_bobs"), .rule = R::Switch,
     .sw = &W::bouncing_bobs},

    {.name = "player_kind", .field = F("music.player_kind"), .i = &S::player_kind},
    {.name = "music_size", .field = F("music.size_bytes"), .i = &S::music_size},

    {.name = "setup_dialog", .field = F("screen.setup_dialog"), .i = &S::setup_dialog},
    {.name = "screen_depth", .i = &S::screen_depth},
    {.name = "screen_mode", .field = F("screen.mode"), .i = &S::screen_mode},
    {.name = "window_width", .field = F("screen.width_px"), .i = &S::window_width},
    {.name = "window_height", .field = F("screen.height_px"), .i = &S::window_height},
    {.name = "screen_width", .i = &S::screen_width},
    {.name = "screen_height", .i = &S::screen_height},
    {.name = "border_percent", .field = F("screen.border_percent"), .i = &S::border_percent},
    {.name = "border_height", .i = &S::border_height},
    {.name = "exit_key", .field = F("screen.exit_key"), .i = &S::exit_key},
    {.name = "background_colour", .field = F("screen.background_colour"), .i = &S::background_colour},
    {.name = "demo_title", .text = A("screen.title"), .s = &S::demo_title},
    {.name = "frame_rate_cap", .i = &S::frame_rate_cap},

    {.name = "bob_count", .field = F("bouncing_bobs.count"), .i = &S::bob_count},
    {.name = "bob_size", .field = F("bouncing_bobs.size_percent"), .i = &S::bob_size},
    {.name = "bob_alpha", .field = F("bouncing_bobs.alpha_percent"), .i = &S::bob_alpha},
    {.name = "bob_turning", .field = F("bouncing_bobs.turning"), .i = &S::bob_turning},

    {.name = "dot_shape", .text = A("dots.shape"), .s = &S::dot_shape},
    {.name = "dot_x_swing", .field = F("dots.x_swing"), .i = &S::dot_x_swing},
    {.name = "dot_y_swing", .field = F("dots.y_swing"), .i = &S::dot_y_swing},
    {.name = "dot_shading", .field = F("dots.shading"), .i = &S::dot_shading},
    {.name = "dot_x_swing_step", .field = F("dots.x_swing_step"), .f = &S::dot_x_swing_step},
    {.name = "dot_y_swing_step", .field = F("dots.y_swing_step"), .f = &S::dot_y_swing_step},
    {.name = "dot_rot_x", .field = F("dots.rotate_x_step"), .f = &S::dot_rot_x},
    {.name = "dot_rot_y", .field = F("dots.rotate_y_step"), .f = &S::dot_rot_y},
    {.name = "dot_rot_z", .field = F("dots.rotate_z_step"), .f = &S::dot_rot_z},

    {.name = "info_x", .field = F("info.x"), .i = &S::info_x},
    {.name = "info_y", .field = F("info.y"), .i = &S::info_y},
    {.name = "info_reveal", .field = F("info.reveal"), .i = &S::info_reveal},
    {.name = "info_align", .field = F("info.align"), .i = &S::info_align},
    {.name = "info_last_line", .field = F("info.last_line"), .i = &S::info_last_line},
    {.name = "info_page_time", .field = F("info.page_time_frames"), .i = &S::info_page_time},
    {.name = "info_font", .field = F("info.font"), .i = &S::info_font},
    {.name = "info_last_page", .field = F("info.last_page"), .i = &S::info_last_page},

    {.name = "star_count", .field = F("starfield.count"), .i = &S::star_count},
    {.name = "star_layers", .field = F("starfield.layers"), .i = &S::star_layers},
    {.name = "star_type", .field = F("starfield.type"), .i = &S::star_type},
    {.name = "star_speed", .field = F("starfield.speed"), .f = &S::star_speed},
    {.name = "star_rot_x", .field = F("starfield.rotate_x"), .i = &S::star_rot_x},
    {.name = "star_rot_y", .field = F("starfield.rotate_y"), .i = &S::star_rot_y},
    {.name = "star_rot_z", .field = F("starfield.rotate_z"), .i = &S::star_rot_z},
    {.name = "star_picture", .field = F("starfield.use_picture"), .i = &S::star_picture},

    {.name = "top_scrolls", .field = F("copper.top_line_scrolls"), .i = &S::top_scrolls},
    {.name = "top_speed", .field = F("copper.top_line_speed"), .i = &S::top_speed},
    {.name = "top_y", .field = F("copper.top_line_y"), .i = &S::top_y},
    {.name = "bottom_scrolls", .field = F("copper.bottom_line_scrolls"), .i = &S::bottom_scrolls},
    {.name = "bottom_speed", .field = F("copper.bottom_line_speed"), .i = &S::bottom_speed},
    {.name = "bottom_y", .field = F("copper.bottom_line_y"), .i = &S::bottom_y},
    {.name = "scroller1_wave_height", .field = F("copper.scroller1_wave_height"),
     .i = &S::scroller1_wave_height},
    {.name = "scroller1_wave_speed", .field = F("copper.scroller1_wave_speed"), .i = &S::scroller1_wave_speed},
    {.name = "scroller1_y", .field = F("copper.scroller1_y"), .i = &S::scroller1_y},
    {.name = "scroller2_wave_height", .field = F("copper.scroller2_wave_height"),
     .i = &S::scroller2_wave_height},
    {.name = "scroller2_wave_speed", .field = F("copper.scroller2_wave_speed"), .i = &S::scroller2_wave_speed},
    {.name = "scroller2_y", .field = F("copper.scroller2_y"), .i = &S::scroller2_y},

    {.name = "separator_colour", .field = F("separator_bars.colour"), .i = &S::separator_colour},
    {.name = "separator_number", .i = &S::separator_number},
    {.name = "copper_count", .field = F("copper.bar_count"), .i = &S::copper_count},
    {.name = "copper_speed", .field = F("copper.bar_speed"), .i = &S::copper_speed},
    {.name = "copper_height", .field = F("copper.bar_height_px"), .i = &S::copper_height},
    {.name = "copper_colour", .field = F("copper.bar_colour"), .i = &S::copper_colour},
    {.name = "copper_area_height", .i = &S::copper_area_height},
    {.name = "copper_centre", .i = &S::copper_centre},

    {.name = "raster_colour", .field = F("copper.raster_colour"), .i = &S::raster_colour},
    {.name = "raster_motion", .field = F("copper.raster_scroll_speed"), .f = &S::raster_motion},
    {.name = "raster_setting1", .field = F("copper.raster_column_amplitude_px"), .i = &S::raster_setting1},
    {.name = "raster_setting2", .field = F("copper.raster_column_step"), .i = &S::raster_setting2},
    {.name = "raster_setting3", .field = F("copper.raster_row_amplitude_px"), .i = &S::raster_setting3},
    {.name = "raster_setting4", .field = F("copper.raster_row_step"), .i = &S::raster_setting4},

    {.name = "logo_sprite", .i = &S::logo_sprite},
    {.name = "logo_mode", .field = F("logo.wobble_mode"), .i = &S::logo_mode},
    {.name = "logo_x", .field = F("logo.x"), .i = &S::logo_x},
    {.name = "logo_y", .field = F("logo.y"), .i = &S::logo_y},
    {.name = "logo_fade", .field = F("logo.fade"), .i = &S::logo_fade},
    {.name = "logo_fade_step", .field = F("logo.fade_step"), .i = &S::logo_fade_step},
    {.name = "logo_fade_max", .field = F("logo.fade_max"), .i = &S::logo_fade_max},
    {.name = "logo_movie", .field = F("logo.movie"), .i = &S::logo_movie},
    {.name = "movie_delay", .field = F("logo.movie_frame_delay"), .i = &S::movie_delay},
    {.name = "movie_size", .field = F("logo.movie_size_bytes"), .i = &S::movie_size},

    {.name = "background_sprite", .i = &S::background_sprite},

    {.name = "vec_x", .field = F("vector.x_offset"), .rule = R::Negated, .i = &S::vec_x},
    {.name = "vec_y", .field = F("vector.y_offset"), .rule = R::Negated, .i = &S::vec_y},
    {.name = "vec_distance", .field = F("vector.distance"), .i = &S::vec_distance},
    {.name = "vec_turn_x", .field = F("vector.turn_x"), .f = &S::vec_turn_x},
    {.name = "vec_turn_y", .field = F("vector.turn_y"), .f = &S::vec_turn_y},
    {.name = "vec_turn_z", .field = F("vector.turn_z"), .f = &S::vec_turn_z},
    {.name = "vec_swing_x", .field = F("vector.swing_x"), .f = &S::vec_swing_x},
    {.name = "vec_swing_y", .field = F("vector.swing_y"), .f = &S::vec_swing_y},
    {.name = "vec_swing_d", .field = F("vector.swing_distance"), .f = &S::vec_swing_d},

    {.name = "bob3d_x", .field = F("bobs3d.x_offset"), .rule = R::Negated, .i = &S::bob3d_x},
    {.name = "bob3d_y", .field = F("bobs3d.y_offset"), .rule = R::Negated, .i = &S::bob3d_y},
    {.name = "bob3d_depth", .field = F("bobs3d.depth_shift"), .i = &S::bob3d_depth},
    {.name = "bob3d_turn_z", .field = F("bobs3d.turn_z"), .f = &S::bob3d_turn_z},
    {.name = "bob3d_turn_y", .field = F("bobs3d.turn_y"), .f = &S::bob3d_turn_y},
    {.name = "bob3d_turn_x", .field = F("bobs3d.turn_x"), .f = &S::bob3d_turn_x},
    {.name = "bob3d_swing_x", .field = F("bobs3d.swing_x"), .f = &S::bob3d_swing_x},
    {.name = "bob3d_swing_y", .field = F("bobs3d.swing_y"), .f = &S::bob3d_swing_y},
    {.name = "bob3d_swing_d", .field = F("bobs3d.swing_depth"), .f = &S::bob3d_swing_d},
};
// clang-format on

}  // namespace

// The span covers a constant array with static storage, so it and the strings it leads to stay
// valid for the whole run, and callers have nothing to free. The same holds for the four functions
// that follow. The rows come in the order written above, with image first, although that row names
// no real block.
std::span<const Table> tables() { return kTables; }
// The fields of one table are not all side by side. The first three timeline fields follow copper,
// while the start and stop pairs made by CL_ENTRY come last, after bobs3d, so a caller that starts
// a new group whenever the table changes would open timeline twice. Those pairs take 8 bytes each
// from offset 20: entry 3, the logo, starts at 20 + 24 = 44 and stops at 48. An entry's number is
// thus its place in the block and must not be changed to reorder the list.
std::span<const Field> fields() { return kFields; }
// Offsets count from the start of the area's block, and an area must not run into its neighbours.
// In bobs3d the object text starts at 48 and takes 10240 bytes, so ball 0 begins at 10288 and ball
// 2 at 10288 + 2 * 10240 = 30768. Likewise dots.shape fills bytes 8 to 19 and x_swing follows at
// 20. Making an area larger means moving whatever comes after it.
std::span<const Area> areas() { return kAreas; }
// These keys have no place in a block's fields, so their types and defaults are given as text. The
// default of image.version includes its own quotation marks, since it is written as a string
// value. A null default does not by itself mean that a key is required: patch.at and patch.hex are
// marked so in their help, while patch.block also has none and is only a note for the reader.
std::span<const OtherKey> other_keys() { return kOtherKeys; }
std::span<const RecordMember> record_members() { return kRecord; }

// Looks up a key known only at run time, written with its table as in "copper.bar_count". The
// table part is needed because short keys repeat: x stands in both logo and info, and count in
// both starfield and bouncing_bobs. The pointer leads into kFields and stays valid for the whole
// run.
const Field* find_field(std::string_view key) {
  // A plain search in table order that stops at the first match. The dotted keys in kFields are
  // all different, so the order does not affect the result now, but a second entry with the same
  // table and key would never be found.
  for (const Field& f : kFields)
    if (f.named(key)) return &f;
  // An unknown key is an ordinary result here, unlike in F, so callers must test the pointer
  // before using it. The key of an area or of an entry in kOtherKeys, such as "image.version",
  // also ends up here.
  return nullptr;
}

// The counterpart of find_field for the longer stretches of data. No dotted key is in both tables,
// so a caller that does not know which sort it holds can try one and then the other in either
// order. The size, packable flag and stem all come with the entry it returns.
const Area* find_area(std::string_view key) {
  // The short key picture is used by seven areas, from starfield to bouncing_bobs, so the whole
  // dotted key has to match. The ball pictures are found as "bobs3d.ball0" to "bobs3d.ball7", the
  // names CL_BALL puts together.
  for (const Area& a : kAreas)
    if (a.named(key)) return &a;
  // Null also for a key that names a field, so this result alone does not show that the key is
  // unknown.
  return nullptr;
}

// Finds the field that holds the byte count of an area, so that the count can be filled in from
// the data when it is left out, as the notes of those fields describe. The link is written on the
// field's side only, in length_of, and this function follows it backwards. For vector.object it
// returns vector.text_length.
const Field* length_field(const Area& a) {
  // All three tests are needed. The block keeps apart areas that share a short key: both vector
  // and bobs3d have an object, and background.picture must not get the logo's movie size. The type
  // comes first, so length_of is turned into a string_view only for Length fields, all of which
  // set it; a string_view cannot be made from a null pointer. Going through string_view also
  // compares the characters and not the addresses.
  for (const Field& f : kFields)
    if (f.type == FieldType::Length && f.block == a.block && std::string_view(f.length_of) == a.key)
      return &f;
  // The usual result, since only music.data, logo.picture, vector.object and bobs3d.object have a
  // length field. A misspelt length_of would end here too, without an error, because nothing
  // checks it while compiling.
  return nullptr;
}

// Gives the word for a field's type, as a constant string that the caller must not free. It names
// the type only: a field with a choice list is still an integer, and its unit and range have to be
// read from the Field itself.
const char* type_name(FieldType t) {
  // There is no default case, so a compiler that warns about unhandled enumerators can point here
  // when FieldType grows. Adding a default would silence that.
  switch (t) {
    // Covers signed values, as many fields use -1 for centred or for a place in the border, and
    // also the numbered choices.
    case FieldType::Int: return "integer";
    // Used where a step may be smaller than one, such as the turning speeds and
    // raster_scroll_speed. In kRecord these fields go with the .f pointers.
    case FieldType::Float: return "float";
    // Not limited to the switches table: screen.setup_dialog, copper.top_line_scrolls and the
    // starfield rotate flags have this type too.
    case FieldType::Switch: return "switch";
    // A colour field can hold more than a colour: copper.raster_colour takes -1 to ask for a
    // random one, so the value must not be cut down to its colour bits before that test.
    case FieldType::Colour: return "colour";
    // A byte count tied to an area by length_of. It has its own type so that length_field can tell
    // it from an ordinary integer.
    case FieldType::Length: return "length";
  }
  // Reached only when the value is none of the enumerators above, for instance after a cast from a
  // number. The caller gets a printable string and never a null pointer.
  return "?";
}

// Gives the word for what an area holds, again as a constant string. The kind does not settle
// whether the data may be packed; that is the area's own packable flag, and areas of the same kind
// can differ in it.
const char* kind_name(AreaKind k) {
  // Handled like the switch in type_name, without a default, so a new AreaKind needs its own word
  // here or it comes out as the question mark below.
  switch (k) {
    // None of the text areas is packable. The notes of the short ones leave one byte of the area
    // unused: 19 of 20 for the title, 31 of 32 for after_exit and 11 of 12 for the dot shape.
    case AreaKind::Text: return "text";
    // The kind where packing differs most: fonts, background and ball pictures may be packed,
    // while the star and bouncing bob pictures must be plain PNG data.
    case AreaKind::Picture: return "picture";
    // Only music.data has this kind. Its 524288 bytes are also the max of music.size_bytes, so the
    // two have to change together.
    case AreaKind::Music: return "music";
    // Kept apart from picture because the same bytes may be a movie: logo.movie says which, and
    // the wobble mode is ignored when it is one.
    case AreaKind::Logo: return "logo";
    // Also text, but unlike the text kind it may be packed, and its length is kept in a
    // text_length field. Both vector and bobs3d have one.
    case AreaKind::Object: return "object";
    // Used by library.dll alone, which is not packable. Its note gives an empty area the meaning
    // that there is no library.
    case AreaKind::Library: return "library";
  }
  // As in type_name, this is left for values outside the enumeration, so the result can be printed
  // without a test.
  return "?";
}

}  // namespace cl::image
