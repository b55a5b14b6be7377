/*
 * Reads whole files, digests content, compares files by identity and replaces a file by way of a
 * temporary one. The functions share no state and report failure as false; only the atomic write
 * also gives a reason in words.
 */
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

std::string content_digest(const uint8_t* data, size_t size) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 0x100000001b3ull;
  char buf[32];
  std::snprintf(buf, sizeof buf, "fnv1a64:%016llx", static_cast<unsigned long long>(h));
  return buf;
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool write_file_atomic(const std::string& path, const std::vector<uint8_t>& data,
                       std::string& error, unsigned mode) {
  namespace fs = std::filesystem;
  fs::path dir = fs::path(path).parent_path();
  if (dir.empty()) dir = ".";
  // The temporary file is a hidden sibling of the target, because rename replaces a file in one
  // step only within one file system.
  std::string name = std::string(".").append(fs::path(path).filename().string()).append(".XXXXXX");
  std::string tmpl = (dir / name).string();
  const int fd = mkstemp(tmpl.data());
  if (fd < 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  bool ok = true;
  // write may take fewer bytes than asked, so each round goes on from done; an interrupted call is
  // simply repeated.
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
  // The data is flushed before the rename, so that the target's name does not come to stand for
  // content that has not reached the disk.
  ok = ok && ::fsync(fd) == 0;
  // close can change errno, so the reason of an earlier failure is kept first.
  const int saved = errno;
  ok = ::close(fd) == 0 && ok;
  if (ok && std::rename(tmpl.c_str(), path.c_str()) == 0) return true;
  error = "cannot write " + path + ": " + std::strerror(ok ? errno : saved);
  ::unlink(tmpl.c_str());
  return false;
}

}  // namespace cl::author
