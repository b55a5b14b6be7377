// The after-exit start of a file by posix_spawn: native builds only (the
// web build has nothing to start and leaves this file out).
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "image/layout.h"
#include "platform/backend.h"
#include "platform/platform.h"

extern char** environ;

namespace cl::plat {

namespace {

bool is_dotdot_or_absolute(const std::string& n) {
  if (n.empty() || n[0] == '/') return true;
  // A Windows drive name ("C:...") is absolute too.
  if (n.size() >= 2 && n[1] == ':' &&
      ((n[0] >= 'A' && n[0] <= 'Z') || (n[0] >= 'a' && n[0] <= 'z')))
    return true;
  size_t start = 0;
  while (start <= n.size()) {
    size_t end = n.find('/', start);
    if (end == std::string::npos) end = n.size();
    if (n.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    start = end + 1;
  }
  return false;
}

// True when the file is something the kernel can run: an ELF binary or a script.
bool is_runnable(const std::string& path) {
  if (access(path.c_str(), X_OK) != 0) return false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char head[4] = {0, 0, 0, 0};
  ssize_t n = read(fd, head, sizeof head);
  close(fd);
  if (n >= 4 && std::memcmp(head,
                            "\x7f"
                            "ELF",
                            4) == 0)
    return true;
  return n >= 2 && head[0] == '#' && head[1] == '!';
}

// Whatever the execute bits say, a file the opener would run or launch
// (an ELF binary, a script, a desktop launcher) is a program too.
bool is_program(const std::string& path, const struct stat& st) {
  if (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) return true;
  const char ext[] = ".desktop";
  const size_t len = sizeof ext - 1;
  if (path.size() >= len && strncasecmp(path.c_str() + path.size() - len, ext, len) == 0)
    return true;
  std::ifstream f(path, std::ios::binary);
  char head[4] = {0, 0, 0, 0};
  f.read(head, sizeof head);
  const std::streamsize n = f.gcount();
  return (n >= 4 && std::memcmp(head,
                                "\x7f"
                                "ELF",
                                4) == 0) ||
         (n >= 2 && head[0] == '#' && head[1] == '!');
}

// True when an image is found in the file: a baked program or an image file
// (two demos naming each other would start each other at every exit). The DAT
// tag is looked for in pieces; only a file that has one is read whole.
bool holds_demo(const std::string& path) {
  if (image::has_baked_image(path)) return true;
  static const char kTag[8] = {'Z', 'E', 'V', 'A', 'D', 'A', 'T', 0};
  std::ifstream f(path, std::ios::binary);
  std::vector<char> buf(size_t(1) << 16);
  size_t keep = 0;  // bytes carried over from the last piece (a tag may straddle two)
  bool tag = false;
  while (f && !tag) {
    f.read(buf.data() + keep, std::streamsize(buf.size() - keep));
    const size_t have = keep + size_t(f.gcount());
    if (have < sizeof kTag) break;
    for (size_t i = 0; i + sizeof kTag <= have && !tag; ++i)
      tag = std::memcmp(buf.data() + i, kTag, sizeof kTag) == 0;
    keep = sizeof kTag - 1;
    std::memmove(buf.data(), buf.data() + have - keep, keep);
  }
  if (!tag) return false;
  image::Image img;
  std::string why;
  return image::load_file(path, img, why);
}

std::string real_path(const std::string& p) {
  char buf[PATH_MAX];
  if (!realpath(p.c_str(), buf)) return {};
  return buf;
}

}  // namespace

namespace detail {

bool spawn_file(const std::string& dir, const std::string& name, const std::string& image_file) {
  // Names come from a Windows demo image: backslashes separate folders.
  std::string n = name;
  for (char& c : n)
    if (c == '\\') c = '/';
  if (n.find('\0') != std::string::npos || is_dotdot_or_absolute(n)) return false;

  const std::string base = real_path(dir.empty() ? "." : dir);
  if (base.empty()) return false;
  const std::string full = real_path(base + "/" + n);
  // Symbolic links may not lead out of the program directory either.
  if (full.empty() || full.size() <= base.size() + 1 || full.compare(0, base.size(), base) != 0 ||
      (base != "/" && full[base.size()] != '/'))
    return false;
  struct stat st {};
  // Regular files, and folders (which the desktop's opener shows like a document).
  if (stat(full.c_str(), &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) return false;
  // A demo that starts itself (or its own image) again could never be left.
  for (const std::string& self : {std::string("/proc/self/exe"), image_file}) {
    struct stat me {};
    if (!self.empty() && stat(self.c_str(), &me) == 0 && me.st_dev == st.st_dev &&
        me.st_ino == st.st_ino)
      return false;
  }
  if (S_ISREG(st.st_mode)) {
    // An image played from a file may not run what lies beside it (a download
    // folder's programs): only the program's own image may (a baked program).
    if (!options().start_programs && is_program(full, st)) return false;
    // Nor any other demo, which could name this one again.
    if (holds_demo(full)) return false;
  }

  const bool run = S_ISREG(st.st_mode) && is_runnable(full);
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addchdir_np(&fa, base.c_str());
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t def;
  sigemptyset(&def);
  sigaddset(&def, SIGPIPE);
  sigaddset(&def, SIGINT);
  sigaddset(&def, SIGTERM);
  posix_spawnattr_setsigdefault(&attr, &def);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#ifdef POSIX_SPAWN_SETSID
  flags |= POSIX_SPAWN_SETSID;  // the started program outlives the player's terminal session
#endif
  posix_spawnattr_setflags(&attr, flags);

  pid_t pid = 0;
  int rc;
  if (run) {
    char* argv[] = {const_cast<char*>(full.c_str()), nullptr};
    rc = posix_spawn(&pid, full.c_str(), &fa, &attr, argv, environ);
  } else {
    char opener[] = "xdg-open";
    char* argv[] = {opener, const_cast<char*>(full.c_str()), nullptr};
    rc = posix_spawnp(&pid, opener, &fa, &attr, argv, environ);
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0;
}

}  // namespace detail

}  // namespace cl::plat
