// copperline bake: a self-playing executable, the player with an image behind it.

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "author/author.h"
#include "author/bake_web.h"
#include "author/editor_page.h"
#include "author/internal.h"
#include "platform/platform.h"

namespace cl::author {

namespace {

// The player without any image a previous bake appended to it.
void strip_baked(std::vector<uint8_t>& exe) {
  // The trailer is the last 16 bytes: the image's start offset, then the 8-byte magic. A file too
  // short to hold one, or without the magic, stays as it is.
  if (exe.size() < 16 || std::memcmp(exe.data() + exe.size() - 8, image::kBakeMagic, 8) != 0)
    return;
  uint64_t at = 0;
  for (int i = 7; i >= 0; --i) at = at << 8 | exe[exe.size() - 16 + size_t(i)];
  // Only an offset that lies before the trailer is used, so this resize can cut the program short
  // but never grow it.
  if (at < exe.size() - 16) exe.resize(size_t(at));
}

}  // namespace

// Stripping comes first so that baking with an already baked player replaces its image instead of
// stacking a second one behind it.
bool bake_program(const std::vector<uint8_t>& player, const std::vector<uint8_t>& image,
                  const std::string& out, std::string& error) {
  std::vector<uint8_t> exe = player;
  strip_baked(exe);
  // Taken after the strip and before the insert: for a 5000-byte player the image starts at 5000,
  // and that number goes into the trailer.
  const uint64_t at = exe.size();
  exe.insert(exe.end(), image.begin(), image.end());
  // Trailer: where the image starts (u64 little-endian), then the magic.
  for (int i = 0; i < 8; ++i) exe.push_back(uint8_t(at >> (8 * i)));
  exe.insert(exe.end(), image::kBakeMagic, image::kBakeMagic + 8);
  return write_file_atomic(out, exe, error, 0755);
}

int run_bake(const BakeCommand& c, const image::Image& img) {
  const std::string& in = c.image;
  const std::string& out = c.out;
  const std::string self = plat::program_path();
  // Runs whether or not --force is given, because replacing an input is refused in either case.
  // The running program counts as an input, since it supplies the player.
  for (const std::string& from : {in, self}) {
    if (same_file(from, out)) {
      std::fprintf(
          stderr, "copperline bake: %s\n",
          plat::terminal_safe("the output " + out + " is the input " + from + "; choose another -o")
              .c_str());
      return 2;
    }
  }
  struct stat st {};
  // lstat does not follow links, so a dangling symbolic link at the output path also counts as
  // existing.
  if (!c.force && ::lstat(out.c_str(), &st) == 0) {
    std::fprintf(stderr, "copperline bake: %s\n",
                 plat::terminal_safe(out + " exists (use --force to replace it)").c_str());
    return 1;
  }
  std::string err;
  // A web page does not use the running executable, so this branch leaves before that file is
  // read.
  if (is_web_page_name(out)) return bake_web_page(img, out);
  std::vector<uint8_t> player;
  if (self.empty() || !read_whole_file(self, player) || player.empty()) {
    std::fprintf(stderr, "copperline bake: cannot read the player program %s\n", self.c_str());
    return 1;
  }
  if (!bake_program(player, img.bytes, out, err)) {
    std::fprintf(stderr, "copperline bake: %s\n", plat::terminal_safe(err).c_str());
    return 1;
  }
  return 0;
}

int run_bake_editor(const BakeCommand& c) {
  struct stat st {};
  if (!c.force && ::lstat(c.out.c_str(), &st) == 0) {
    std::fprintf(stderr, "copperline bake: %s\n",
                 plat::terminal_safe(c.out + " exists (use --force to replace it)").c_str());
    return 1;
  }
  std::string html, err;
  if (!editor_page(false, html, err) ||
      !write_file_atomic(c.out, std::vector<uint8_t>(html.begin(), html.end()), err, 0644)) {
    std::fprintf(stderr, "copperline bake: %s\n", plat::terminal_safe(err).c_str());
    return 1;
  }
  return 0;
}

}  // namespace cl::author
