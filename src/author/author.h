// Authoring commands: build an image from a TOML manifest, unpack an image into
// a manifest and files, bake a self-playing executable.
#pragma once

#include <string>
#include <vector>

#include "image/layout.h"

namespace cl::author {

struct UnpackOptions {
  bool repack = false;  // packed areas as their unpacked files with pack = true
};

// The authoring commands, their options parsed and their input image loaded by
// the command line (src/app). Exit codes: 0 success, 1 failure, 2 refused (one
// message line on stderr).
struct BuildCommand {
  std::string manifest;
  std::string out;
  bool allow_outside = false;
};
struct UnpackCommand {
  std::string out;
  UnpackOptions options;
  bool force = false;  // write into a folder that already holds files
};
struct BakeCommand {
  std::string image;  // the IMAGE argument `img` was loaded from (empty: none given)
  std::string out;
  bool force = false;   // replace an existing output
  bool editor = false;  // write the standalone editor page instead (no image)
};
int run_build(const BuildCommand& c);
int run_unpack(const UnpackCommand& c, const image::Image& img);
int run_bake(const BakeCommand& c, const image::Image& img);
int run_bake_editor(const BakeCommand& c);

// Builds the image a manifest describes. Files named in it are read relative
// to the manifest's folder. On failure returns false and sets `error` to one
// line naming the file, the key and what is wrong.
struct BuildOptions {
  bool allow_outside = false;                  // files may lie outside the manifest's folder
  std::vector<std::string>* inputs = nullptr;  // receives the files read (links resolved)
};
// Files must be regular files inside the manifest's folder after links are
// followed, unless allow_outside.
bool build_image(const std::string& manifest_path, std::vector<uint8_t>& image, std::string& error,
                 const BuildOptions& opt = {});

// Writes demo.toml and the area files into `dir` (created when missing).
// Without repack, building the written manifest gives `img.bytes` exactly.
bool unpack_image(const image::Image& img, const std::string& dir, const UnpackOptions& opt,
                  std::string& error);

// Writes `player` (an executable without an image of its own appended) plus
// the image plus the bake trailer to `out`, mode 755.
bool bake_program(const std::vector<uint8_t>& player, const std::vector<uint8_t>& image,
                  const std::string& out, std::string& error);

// Writes a file through a temporary file in the same folder and a rename.
bool write_file_atomic(const std::string& path, const std::vector<uint8_t>& data,
                       std::string& error, unsigned mode = 0644);

}  // namespace cl::author
