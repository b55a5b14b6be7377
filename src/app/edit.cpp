/*
 * Works out which manifest a `copperline edit` argument means, unpacking an image into a new
 * folder where needed, then replaces this process with the editor's server. define_edit registers
 * the options and returns an action sharing one EditArgs with them, so the action must run after
 * parsing. run_edit looks for the server binary and the HTTP library first, so that missing either
 * one leaves no folder behind. Only then does it ask edit_target for the manifest and pass
 * everything on as command-line arguments. Each failure prints its line where it is found, and
 * callers just hand the exit code up.
 */
#include "app/edit.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/cli.h"
#include "app/watch.h"
#include "author/author.h"
#include "image/layout.h"
#include "platform/dynlib.h"
#include "platform/platform.h"

#ifndef COPPERLINE_HTTPLIB_SONAME
// The build may override both names. They have to describe the same library version: this one is
// what gets opened, the package name is only shown to the user when that fails.
#define COPPERLINE_HTTPLIB_SONAME "libcpp-httplib.so.0.11"
#endif
#ifndef COPPERLINE_HTTPLIB_PACKAGE
#define COPPERLINE_HTTPLIB_PACKAGE "libcpp-httplib0.11"
#endif

namespace cl::app {

namespace fs = std::filesystem;

namespace {

// Returns false in every case, so a caller can print, set the exit code and leave with a single
// `return refuse(...)`. The text may hold file names, hence terminal_safe.
bool refuse(const std::string& text, int& code, int exit_code = 2) {
  std::fprintf(stderr, "copperline edit: %s\n", plat::terminal_safe(text).c_str());
  code = exit_code;
  return false;
}

// Uses lstat, so a link counts as existing even when it leads nowhere. Any other lstat error reads
// as "not there", and the mkdir that follows then reports the real reason.
bool exists(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// Writes `img` as a manifest and files into the new folder `dir`.
bool unpack_into(const image::Image& img, const std::string& dir, int& code) {
  // mkdir also fails when the folder appeared after the caller's exists() check, so nothing is
  // unpacked into a folder that was already there.
  if (::mkdir(dir.c_str(), 0755) != 0)
    return refuse("cannot create " + dir + ": " + std::strerror(errno), code, 1);
  std::string error;
  if (!author::unpack_image(img, dir, {}, error)) return refuse(error, code, 1);
  return true;
}

struct EditArgs {
  std::string target;
  bool no_open = false;
  int port = 0;
};

int run_edit(const EditArgs& a) {
  // The server is a program of its own, with the HTTP library the player
  // does without; both are checked before any folder is made.
  const std::string self = plat::program_path();
  // An empty program path gives an empty `server`, handled below like a missing file. Otherwise
  // /usr/bin/copperline leads to /usr/bin/copperline-edit.
  const std::string server =
      self.empty() ? std::string() : (fs::path(self).parent_path() / "copperline-edit").string();
  if (server.empty() || ::access(server.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "copperline edit: the editor's server %s is not installed\n",
                 server.empty() ? "copperline-edit" : plat::terminal_safe(server).c_str());
    return 1;
  }
  std::string why;
  // Opened only to learn whether the loader finds the library, then closed again: the server is a
  // separate program and loads its own copy.
  if (void* lib = plat::open_library(COPPERLINE_HTTPLIB_SONAME, why)) {
    dlclose(lib);
  } else {
    std::fprintf(stderr, "copperline edit: the editor needs %s (install the package %s)\n",
                 COPPERLINE_HTTPLIB_SONAME, COPPERLINE_HTTPLIB_PACKAGE);
    return 1;
  }
  std::string manifest;
  int code = 0;
  if (!edit_target(a.target, manifest, code)) return code;
  std::vector<std::string> args{"copperline-edit"};
  if (a.no_open) args.push_back("--no-open");
  // The "--" keeps a manifest whose name begins with a dash from being taken for an option; the
  // server expects exactly one argument after it.
  args.insert(args.end(), {"--port", std::to_string(a.port), "--player", self, "--", manifest});
  std::vector<char*> argv;
  // These pointers refer to the strings inside `args`, which must not be changed or resized before
  // execv.
  for (std::string& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  // execv discards unwritten stdio buffers, so they are flushed first. It returns only on failure,
  // which makes everything after it the error path.
  std::fflush(nullptr);
  ::execv(server.c_str(), argv.data());
  std::fprintf(stderr, "copperline edit: cannot start %s: %s\n",
               plat::terminal_safe(server).c_str(), std::strerror(errno));
  return 1;
}

}  // namespace

bool edit_target(const std::string& arg, std::string& manifest, int& code) {
  if (arg.empty()) {
    const std::string dir = "copperline-demo";
    if (exists(dir))
      return refuse(dir + " exists; reopen it with 'copperline edit " + dir + "'", code);
    if (!unpack_into(image::builtin(), dir, code)) return false;
    std::fprintf(stderr, "copperline edit: a new demo in %s/\n", dir.c_str());
    manifest = dir + "/demo.toml";
    return true;
  }
  std::error_code ec;
  // Tested before is_manifest, so a folder named demo.toml is treated as a folder.
  if (fs::is_directory(arg, ec)) {
    if (fs::is_regular_file(fs::path(arg) / "demo.toml", ec)) {
      manifest = (fs::path(arg) / "demo.toml").string();
      return true;
    }
    std::vector<std::string> found;
    for (fs::directory_iterator it(arg, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().extension() == ".toml" && it->is_regular_file(ec))
        found.push_back(it->path().string());
    if (found.size() != 1)
      return refuse(arg + (found.empty() ? " holds no manifest (.toml)"
                                         : " holds several manifests and no demo.toml; "
                                           "name the one to edit"),
                    code);
    manifest = found[0];
    return true;
  }
  if (is_manifest(arg)) {
    if (!fs::is_regular_file(arg, ec)) return refuse(arg + ": no such manifest", code);
    manifest = arg;
    return true;
  }
  // An image (or a program that carries one): a new folder beside it.
  image::Image img;
  std::string why;
  if (!image::load_file(arg, img, why)) return refuse(why, code);
  const fs::path p(arg);
  // demos/intro.img unpacks into demos/intro. Without an extension the stem equals the file's own
  // name, so demos/intro becomes demos/intro-demo; `+=` appends text, not a path part.
  fs::path dir = p.parent_path() / p.stem();
  if (p.extension().empty()) dir += "-demo";
  if (exists(dir.string()))
    return refuse(dir.string() + " exists; open it with 'copperline edit " + dir.string() +
                      "' or move it away",
                  code);
  if (!unpack_into(img, dir.string(), code)) return false;
  std::fprintf(stderr, "copperline edit: %s unpacked into %s/\n", plat::terminal_safe(arg).c_str(),
               plat::terminal_safe(dir.string()).c_str());
  manifest = (dir / "demo.toml").string();
  return true;
}

std::function<int()> define_edit(CLI::App& app) {
  // The options keep references into this object while the parser fills it. The returned lambda
  // holds its own shared pointer, so the values outlive this function.
  auto a = std::make_shared<EditArgs>();
  app.description(
      "Opens a demo in the editor: a local server on 127.0.0.1 (the first line printed is\n"
      "its address, with a token every request must carry) and the desktop's browser.\n"
      "MANIFEST.toml or DIR (its demo.toml, else its one manifest) is edited in place; an\n"
      "IMAGE is first unpacked into a new folder beside it; without an argument a new demo\n"
      "from the built-in one in a new folder copperline-demo/. It runs until Ctrl+C or\n"
      "the page's Quit. The server reads and writes only files inside the demo's folder.");
  app.add_option("TARGET", a->target, "a manifest, a folder with one, or an image")->type_name("");
  app.add_flag("--no-open", a->no_open, "do not open the browser (print the address only)");
  app.add_option("--port", a->port, "listen on this port (default 0: any free port)")
      ->check(whole(0, 65535))
      ->type_name("N");
  return [a] { return run_edit(*a); };
}

}  // namespace cl::app
