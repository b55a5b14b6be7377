#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "author/author.h"
#include "author/internal.h"
#include "platform/platform.h"

namespace cl::author {

bool read_whole_file(const std::string& path, std::vector<uint8_t>& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return !f.bad();
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa{}, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

int parse_command(int argc, char** argv, const char* usage, const char* help, std::string& in,
                  std::string& out, const std::vector<std::pair<const char*, bool*>>& flags) {
  const char* cmd = argv[0];
  auto bad = [&](const std::string& what) {
    std::fprintf(stderr, "copperline %s: %s\nusage: %s\n", cmd, plat::terminal_safe(what).c_str(), usage);
    return 2;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-o" || a == "--out") {
      if (i + 1 >= argc) return bad(a + " needs a value");
      out = argv[++i];
      continue;
    }
    if (a == "--help" || a == "-h") {
      std::printf("usage: %s\n%s", usage, help);
      return 0;
    }
    bool flag = false;
    for (const auto& [name, value] : flags)
      if (a == name) flag = *value = true;
    if (flag) continue;
    if (a.size() > 1 && a[0] == '-') return bad("unknown option " + a);
    if (!in.empty()) return bad("one input only, got " + in + " and " + a);
    in = a;
  }
  if (in.empty()) return bad("no input given");
  if (out.empty()) return bad("no output given (-o)");
  return -1;
}

bool write_file_atomic(const std::string& path, const std::vector<uint8_t>& data, std::string& error,
                       unsigned mode) {
  namespace fs = std::filesystem;
  fs::path dir = fs::path(path).parent_path();
  if (dir.empty()) dir = ".";
  std::string name = std::string(".").append(fs::path(path).filename().string()).append(".XXXXXX");
  std::string tmpl = (dir / name).string();
  const int fd = mkstemp(tmpl.data());
  if (fd < 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  bool ok = true;
  while (done < data.size()) {
    const ssize_t w = ::write(fd, data.data() + done, data.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    done += size_t(w);
  }
  ok = ok && ::fchmod(fd, mode_t(mode)) == 0;
  ok = ok && ::fsync(fd) == 0;
  const int saved = errno;
  ok = ::close(fd) == 0 && ok;
  if (ok && std::rename(tmpl.c_str(), path.c_str()) == 0) return true;
  error = "cannot write " + path + ": " + std::strerror(ok ? errno : saved);
  ::unlink(tmpl.c_str());
  return false;
}

}  // namespace cl::author
