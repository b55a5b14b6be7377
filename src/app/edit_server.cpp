// The editor's local server. Every request passes one gate first (before its
// body is read): the Host must be this server's own (a page of another site
// that resolves its name to 127.0.0.1 is refused), the token must come with
// it (on the URL, then as a cookie), and a request that writes must come from
// the editor's own origin. Names the page sends are checked as `build` checks
// the files a manifest names: relative, inside the folder after links are
// followed, regular files.
#include "app/edit_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "app/export.h"
#include "app/watch.h"
#include "author/author.h"
#include "author/bake_web.h"
#include "author/editor_page.h"
#include "author/internal.h"
#include "media/picture.h"
#include "music/music.h"
#include "platform/platform.h"

// POSIX leaves this declaration to the program; open_browser passes it on so that the browser gets
// this process's environment.
extern char** environ;

namespace cl::app {

namespace fs = std::filesystem;

namespace {

// The kind of a release request's body, {"kind": "NAME"} (spaces allowed
// around its parts), NAME in lower-case letters and digits.
bool release_kind(const std::string& body, std::string& kind) {
  // A cursor shared by both lambdas. It never passes body.size(): space() stops there and take()
  // advances only after a full match, so compare() below cannot throw for a bad position.
  size_t at = 0;
  auto space = [&] {
    while (at < body.size() && std::isspace(static_cast<unsigned char>(body[at]))) ++at;
  };
  auto take = [&](std::string_view t) {
    space();
    if (body.compare(at, t.size(), t) != 0) return false;
    at += t.size();
    return true;
  };
  if (!take("{") || !take("\"kind\"") || !take(":") || !take("\"")) return false;
  const size_t from = at;
  // No escapes are understood: any character outside the set ends the name, and the closing quote
  // must come next. { "kind" : "mp4" } yields mp4, while "Mp4" stops at once with an empty name
  // and is refused.
  while (at < body.size() && (std::islower(static_cast<unsigned char>(body[at])) ||
                              std::isdigit(static_cast<unsigned char>(body[at]))))
    ++at;
  kind = body.substr(from, at - from);
  if (kind.empty() || !take("\"") || !take("}")) return false;
  space();
  // Anything but white space after the closing brace makes the body invalid.
  return at == body.size();
}

constexpr size_t kMaxUpload = size_t(64) << 20;        // a PUT body
constexpr size_t kMaxRequest = size_t(1) << 20;        // any other request's body
constexpr uintmax_t kMaxDecode = uintmax_t(64) << 20;  // a file /api/picture and /api/check read
constexpr uintmax_t kMaxRead = uintmax_t(256) << 20;   // a file GET /api/file sends
constexpr int kMaxFiles = 4096, kMaxDepth = 8;
// With four polls parked, twelve of the sixteen threads remain for other requests.
constexpr int kThreads = 16;    // the pool: long polls hold a thread each ...
constexpr int kMaxWaiters = 4;  // ... so at most this many wait at once; more answer at once
constexpr auto kPollWait = std::chrono::seconds(25);
constexpr auto kScanEvery = std::chrono::milliseconds(300);

std::string json_error(const std::string& text) {
  return "{\"error\": " + plat::json_quote(text) + "}";
}

// Returns void so that a handler, itself void, can leave with `return fail(...)`.
void fail(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(json_error(text), "application/json");
}

// Looks at every byte instead of stopping at the first difference, so the time taken does not tell
// how much of a guess was right. The early exit reveals only the length, which is fixed at 64 hex
// digits.
bool constant_time_equal(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char d = 0;
  for (size_t i = 0; i < a.size(); ++i) d |= static_cast<unsigned char>(a[i] ^ b[i]);
  return d == 0;
}

bool random_token(std::string& out) {
  unsigned char b[32];
  size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop runs
  // until all 32 are there. On failure errno is left for the message in start().
  while (got < sizeof b) {
    const ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += size_t(n);
  }
  static const char* hex = "0123456789abcdef";
  out.clear();
  for (unsigned char c : b) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return true;
}

// True when `p` is `dir` or lies below it (both with links resolved).
bool inside(const fs::path& p, const fs::path& dir) {
  // Compares whole path components: /a/demo/x is inside /a/demo, but /a/demo2 is not, although a
  // plain string prefix test would accept it. If `p` runs out first, it lies above `dir` and the
  // answer is false.
  auto q = p.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d, ++q)
    if (q == p.end() || *q != *d) return false;
  return true;
}

// What rescan compares to decide that a file changed. Device and inode catch a file replaced by
// another one of equal size and time.
struct Stamp {
  uintmax_t size = 0;
  int64_t mtime_ns = 0;
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const Stamp&) const = default;
};

Stamp stamp_of(const struct stat& st) {
  return {uintmax_t(st.st_size), int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
          st.st_dev, st.st_ino};
}

// Lowest byte first whatever the host's order: 0x11223344 is written as 44 33 22 11.
void put32(std::string& o, uint32_t v) {
  for (int i = 0; i < 4; ++i) o += char(v >> (8 * i));
}

bool read_file(const fs::path& p, uintmax_t limit, std::string& out, std::string& why) {
  std::error_code ec;
  // The size is checked before anything is loaded, so an oversized file costs no memory. A file of
  // exactly `limit` bytes is accepted, and the message assumes a limit in whole MiB.
  const uintmax_t size = fs::file_size(p, ec);
  if (ec) {
    why = "cannot read it: " + ec.message();
    return false;
  }
  if (size > limit) {
    why = "it is larger than " + std::to_string(limit >> 20) + " MiB";
    return false;
  }
  std::vector<uint8_t> bytes;
  if (!author::read_whole_file(p.string(), bytes)) {
    why = "cannot read it";
    return false;
  }
  out.assign(bytes.begin(), bytes.end());
  return true;
}

// Goes from "running" to "done" or "failed" and stays there. `path` is filled only on success and
// `error` only on failure; Impl's `mu` guards all fields.
struct Job {
  std::string state = "running";
  double progress = 0;
  std::string path, error;
};

}  // namespace

// Returns an empty string for an acceptable name. It looks at the text alone; where links lead is
// settled by resolve and target_for_write. walk applies it too, so the names it lists are names a
// request may use.
std::string edit_name_problem(std::string_view name) {
  if (name.empty()) return "no name given";
  if (name.size() > 1024) return "the name is longer than 1024 bytes";
  if (name.front() == '/') return "the name is absolute";
  size_t start = 0;
  // The `<=` gives a trailing slash its own empty last part: for "a/" the second round starts at
  // 2, equal to the size, and is refused. For "a" the start becomes 2, past the size of 1, and the
  // loop ends.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (part.empty()) return "the name has an empty part";
    if (part == "." || part == "..") return "the name has a '" + std::string(part) + "' part";
    if (part.size() > 255) return "a part of the name is longer than 255 bytes";
    // Read as unsigned so that the bytes of UTF-8 names, 0x80 and up, do not turn negative and
    // look like control characters.
    for (unsigned char c : part) {
      if (c == '\\') return "the name has a backslash";
      if (c < 0x20 || c == 0x7f) return "the name has a control character";
    }
    start = end + 1;
  }
  return {};
}

// `mu` guards the file table, the poll state, the flags and the jobs; `core_mu` guards the player
// core. A release takes `mu` while it holds `core_mu`, so code holding `mu` must never wait for
// `core_mu`. The folder, names, token, page and port are set in start() before any thread exists
// and are read without a lock afterwards.
struct EditServer::Impl {
  EditConfig cfg;
  fs::path folder;  // the manifest's folder, links resolved
  std::string manifest_name;
  std::string token, page;
  int port = 0;
  httplib::Server http;
  std::thread listener, scanner, worker;

  // Files on disk, what changed, and the long polls waiting for it.
  std::mutex mu;
  std::condition_variable changed_cv, quit_cv;
  std::map<std::string, Stamp> files;
  // Removed files keep their entry, since a removal is a change that a poll must report as well.
  std::map<std::string, uint64_t> changed_at;  // name -> the seq of its last change
  // Starts at 1 so that a poll can send 0 to say it has no position yet.
  uint64_t seq = 1;
  int waiters = 0;
  bool stopping = false, quit = false;
  std::function<void()> quit_hook;

  // Releases: one at a time, on `worker`.
  std::map<int, Job> jobs;
  int next_job = 1;
  bool busy = false;
  std::atomic<bool> cancel{false};
  // The player core (content budget, run object, picture observer) is one per
  // process: releases and decoding checks take turns.
  std::mutex core_mu;

  // Every regular file under the folder, hidden names and links leading out left out.
  std::map<std::string, Stamp> scan() const {
    std::map<std::string, Stamp> out;
    walk(folder, "", 0, out);
    return out;
  }
  void walk(const fs::path& dir, const std::string& prefix, int depth,
            std::map<std::string, Stamp>& out) const {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      // One cap for the whole tree, as `out` is shared by the recursive calls; once it is reached,
      // further names are left out.
      if (out.size() >= size_t(kMaxFiles)) return;
      const std::string base = it->path().filename().string();
      const std::string name = prefix + base;
      if (base.empty() || base[0] == '.' || !edit_name_problem(name).empty()) continue;
      struct stat st {};
      // lstat, so that a link is seen as a link and takes its own branch below.
      if (::lstat(it->path().c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        // The demo's folder is depth 0 and the deepest one listed is depth 7, so a name has at
        // most seven folders before the file.
        if (depth + 1 < kMaxDepth) walk(it->path(), name + "/", depth + 1, out);
      } else if (S_ISREG(st.st_mode)) {
        out[name] = stamp_of(st);
      } else if (S_ISLNK(st.st_mode)) {
        // A link is followed only to a regular file inside the folder and is stamped with its
        // target's data, so editing the target shows as a change of the link. Links to folders are
        // not entered, which rules out endless loops.
        const fs::path real = fs::canonical(it->path(), ec);
        if (!ec && inside(real, folder) && ::stat(real.c_str(), &st) == 0 && S_ISREG(st.st_mode))
          out[name] = stamp_of(st);
        // The loop condition tests the same `ec`, so without this one dangling link would end the
        // listing early.
        ec.clear();
      }
    }
  }

  // Compares the folder with the last scan (mu held); changes of names in
  // `own` (this server's writes) are taken in without being reported.
  void rescan(const std::set<std::string>& own = {}) {
    std::map<std::string, Stamp> now = scan();
    std::vector<std::string> diff;
    for (const auto& [name, st] : now) {
      auto it = files.find(name);
      if ((it == files.end() || !(it->second == st)) && !own.count(name)) diff.push_back(name);
    }
    for (const auto& [name, st] : files)
      if (!now.count(name) && !own.count(name)) diff.push_back(name);
    // Stored before the early return, so that this server's own writes enter the table even when
    // there is nothing to report. Otherwise the next scan would take them for outside changes.
    files = std::move(now);
    if (diff.empty()) return;
    // All changes of one scan share a number: with seq at 5, three changed files all get 6, and
    // polls waiting with since=5 wake and receive the three names.
    ++seq;
    for (const std::string& n : diff) changed_at[n] = seq;
    changed_cv.notify_all();
  }

  // The file a name leads to: inside the folder after links, a regular file.
  bool resolve(const std::string& name, fs::path& real, int& status, std::string& why) const {
    // The status for a refused name; only a path that cannot be resolved turns it into 404.
    status = 400;
    if (why = edit_name_problem(name); !why.empty()) return false;
    std::error_code ec;
    // canonical needs the path to exist and follows every link, so the inside() test below judges
    // the real location, not the spelling of the name.
    real = fs::canonical(folder / name, ec);
    if (ec) {
      status = 404;
      why = name + ": no such file";
      return false;
    }
    if (!inside(real, folder)) {
      why = name + " leads out of the demo's folder";
      return false;
    }
    if (!fs::is_regular_file(real, ec)) {
      why = name + " is not a regular file";
      return false;
    }
    return true;
  }

  // Where a PUT writes `name`: its folders made inside the folder, the file
  // itself (or the file a link inside leads to) regular. `exists` says whether
  // it was there.
  bool target_for_write(const std::string& name, fs::path& target, bool& exists,
                        std::string& why) const {
    if (why = edit_name_problem(name); !why.empty()) return false;
    fs::path dir = folder;
    const fs::path rel(name);
    std::error_code ec;
    // For "a/b/c.png" this makes or checks `a`, then `b`, and stops at the file name. Each folder
    // is resolved and tested before the next is created, so no folder is made beyond a link that
    // leads out.
    for (auto it = rel.begin(); it != rel.end(); ++it) {
      if (std::next(it) == rel.end()) break;
      const fs::path p = dir / *it;
      struct stat st {};
      if (::lstat(p.c_str(), &st) != 0) {
        // EEXIST is accepted because something else may have made the folder since the lstat; the
        // check below still decides whether it will do.
        if (::mkdir(p.c_str(), 0755) != 0 && errno != EEXIST) {
          why = "cannot create the folder " + it->string() + ": " + std::strerror(errno);
          return false;
        }
      }
      dir = fs::canonical(p, ec);
      if (ec || !inside(dir, folder) || !fs::is_directory(dir, ec)) {
        why = name + " leads out of the demo's folder or through a file";
        return false;
      }
    }
    target = dir / rel.filename();
    struct stat st {};
    // lstat makes a dangling link count as existing; canonical then fails on it and the write is
    // refused.
    exists = ::lstat(target.c_str(), &st) == 0;
    if (!exists) return true;
    if (S_ISLNK(st.st_mode)) {
      const fs::path real = fs::canonical(target, ec);
      if (ec || !inside(real, folder)) {
        why = name + " leads out of the demo's folder";
        return false;
      }
      // The write goes to the file behind the link, so the link itself stays in place.
      target = real;
      if (::stat(target.c_str(), &st) != 0) {
        why = name + " leads nowhere";
        return false;
      }
    }
    if (!S_ISREG(st.st_mode)) {
      why = name + " is not a regular file";
      return false;
    }
    return true;
  }

  // The gate every request passes before its body is read.
  bool admit(const httplib::Request& req, httplib::Response& res) {
    const std::string host = req.get_header_value("Host");
    const std::string own = ":" + std::to_string(port);
    // Exactly one Host header is required, since with two it would be unclear which one was meant.
    if (req.get_header_value_count("Host") != 1 ||
        (host != "127.0.0.1" + own && host != "localhost" + own)) {
      fail(res, 403, "this server answers only to 127.0.0.1" + own + " and localhost" + own);
      return false;
    }
    std::string given;
    // A token on the URL wins: if it is wrong, the cookie is not tried.
    if (req.has_param("token")) {
      given = req.get_param_value("token");
    } else {
      for (size_t i = 0; i < req.get_header_value_count("Cookie"); ++i) {
        const std::string c = req.get_header_value("Cookie", i);
        size_t at = 0;
        while (at < c.size()) {
          size_t end = c.find(';', at);
          if (end == std::string::npos) end = c.size();
          // "a=1; cl_token=ab" splits into "a=1" and " cl_token=ab"; the leading space is dropped
          // and the 9 characters of "cl_token=" are cut off, leaving "ab". If the cookie appears
          // more than once, the last one counts.
          std::string kv = c.substr(at, end - at);
          kv.erase(0, kv.find_first_not_of(' '));
          if (kv.rfind("cl_token=", 0) == 0) given = kv.substr(9);
          at = end + 1;
        }
      }
    }
    if (!constant_time_equal(given, token)) {
      fail(res, 403, given.empty() ? "no token" : "wrong token");
      return false;
    }
    // Browsers name the page's origin on requests that write. It has to match the Host of this
    // same request, so a page opened under localhost must also write to localhost. GET and HEAD
    // need no Origin, so their handlers must not change anything in the folder.
    if (req.method != "GET" && req.method != "HEAD" &&
        (req.get_header_value_count("Origin") != 1 ||
         req.get_header_value("Origin") != "http://" + host)) {
      fail(res, 403, "a write must come from the editor's own page");
      return false;
    }
    // Bodies: a length given up front, within the limit; refused unread.
    // A check of a dropped file carries the file, before it is written anywhere.
    const bool upload = req.method == "PUT" || (req.method == "POST" && req.path == "/api/check");
    if (req.has_header("Transfer-Encoding")) {
      fail(res, 411, "send the body with a Content-Length");
      return false;
    }
    const std::string len = req.get_header_value("Content-Length");
    if (!len.empty()) {
      char* end = nullptr;
      errno = 0;
      const unsigned long long n = std::strtoull(len.c_str(), &end, 10);
      // strtoull accepts a minus sign and wraps the value, so that is tested separately; errno
      // catches overflow and `*end` trailing text such as "12x". A length equal to the limit
      // passes.
      if (errno || *end || len[0] == '-' || n > (upload ? kMaxUpload : kMaxRequest)) {
        fail(res, 413,
             upload ? "a file is at most 64 MiB" : "the request's body is larger than it may be");
        return false;
      }
    } else if (upload) {
      fail(res, 411, "send the file with a Content-Length");
      return false;
    }
    return true;
  }

  void routes() {
    http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      // Set before the gate, so that refusals carry these headers as well. Unhandled lets the
      // library go on to read the body and find the route; Handled sends the answer as it stands.
      res.set_header("Cache-Control", "no-store");
      res.set_header("X-Content-Type-Options", "nosniff");
      res.set_header("Referrer-Policy", "no-referrer");
      if (admit(req, res)) return httplib::Server::HandlerResponse::Unhandled;
      // The body (if any) is left unread: the connection ends with the answer.
      res.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    });
    // Leaves the text written by fail() alone and fills in only empty error answers, so that the
    // page can read every error as JSON.
    http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
      if (res.body.empty())
        res.set_content(json_error(res.status == 404 ? "no such request" : "refused"),
                        "application/json");
    });
    http.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
          fail(res, 500, "the server failed on this request");
        });

    http.Get("/", [this](const httplib::Request& req, httplib::Response& res) {
      if (req.has_param("token")) {
        // The token leaves the address bar for a cookie only this origin sends.
        res.set_header("Set-Cookie", "cl_token=" + token + "; HttpOnly; SameSite=Strict; Path=/");
        // The gate has already accepted the token at this point. 303 makes the browser load "/"
        // again with GET, this time with the cookie and no query.
        res.set_redirect("/", 303);
        return;
      }
      // Inline and evaluated scripts are allowed, while connect-src limits the requests they make
      // to this server.
      res.set_header("Content-Security-Policy",
                     "default-src 'self' 'unsafe-inline' 'unsafe-eval' data: blob:; "
                     "connect-src 'self'");
      res.set_header("X-Frame-Options", "DENY");
      res.set_content(page, "text/html; charset=utf-8");
    });

    http.Get("/api/session", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content("{\"manifest\": " + plat::json_quote(manifest_name) +
                          ", \"folder\": " + plat::json_quote(folder.string()) +
                          ", \"title\": " + plat::json_quote(folder.filename().string()) +
                          ", \"version\": " + plat::json_quote(COPPERLINE_VERSION) + "}",
                      "application/json");
    });

    http.Get("/api/files", [this](const httplib::Request&, httplib::Response& res) {
      // A scan of its own that leaves `files` untouched. Storing it there would swallow changes
      // that the scanner has yet to report to the polls.
      std::map<std::string, Stamp> now = scan();
      std::string j = "{\"files\": [";
      bool first = true;
      for (const auto& [name, st] : now) {
        j += std::string(first ? "" : ", ") + "{\"name\": " + plat::json_quote(name) +
             ", \"size\": " + std::to_string(st.size) +
             ", \"mtime\": " + std::to_string(st.mtime_ns / 1000000) + "}";
        first = false;
      }
      res.set_content(j + "]}", "application/json");
    });

    http.Get("/api/file", [this](const httplib::Request& req, httplib::Response& res) {
      fs::path real;
      int status = 400;
      std::string why, body;
      const std::string name = req.get_param_value("name");
      if (!resolve(name, real, status, why)) return fail(res, status, why);
      if (!read_file(real, kMaxRead, body, why)) return fail(res, 413, name + ": " + why);
      // Sent as plain bytes which, together with nosniff, keeps the browser from showing an HTML
      // file of the demo as a page of this origin.
      res.set_content(std::move(body), "application/octet-stream");
    });

    http.Put("/api/file", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string name = req.get_param_value("name");
      const bool overwrite = req.get_param_value("overwrite") == "1";
      // Held from the check to the rescan: the scanner cannot run in between and report this write
      // as an outside change, and two uploads of one new name cannot both find it missing.
      std::lock_guard<std::mutex> lock(mu);
      fs::path target;
      bool exists = false;
      std::string why;
      if (!target_for_write(name, target, exists, why)) return fail(res, 400, why);
      // "exists": true tells the page that this is a question of replacing the file; the same
      // request with overwrite=1 goes through.
      if (exists && !overwrite) {
        res.status = 409;
        res.set_content("{\"error\": " + plat::json_quote(name + " exists") + ", \"exists\": true}",
                        "application/json");
        return;
      }
      if (!author::write_file_atomic(target.string(),
                                     std::vector<uint8_t>(req.body.begin(), req.body.end()), why))
        return fail(res, 500, why);
      // The server's own write is no outside change: the names it touched
      // are taken in silently (the link's name and the file it leads to).
      std::set<std::string> own{name};
      std::error_code ec;
      // If logo.png is a link to art/logo.png, writing it changes the stamps of both names, so
      // both have to be in the set.
      own.insert(fs::relative(target, folder, ec).generic_string());
      rescan(own);
      struct stat st {};
      ::stat(target.c_str(), &st);
      res.set_content("{\"ok\": true, \"name\": " + plat::json_quote(name) +
                          ", \"size\": " + std::to_string(st.st_size) +
                          ", \"mtime\": " + std::to_string(stamp_of(st).mtime_ns / 1000000) + "}",
                      "application/json");
    });

    http.Get("/api/events", [this](const httplib::Request& req, httplib::Response& res) {
      const uint64_t since = std::strtoull(req.get_param_value("since").c_str(), nullptr, 10);
      std::unique_lock<std::mutex> lock(mu);
      // A missing or zero `since` is answered at once with the current number and no names, which
      // gives the page its starting point. It also returns at once when there is news or when
      // enough polls are waiting already.
      if (since != 0 && since >= seq && waiters < kMaxWaiters) {
        ++waiters;
        // Waiting releases `mu`, so the scanner and other handlers go on. After 25 seconds without
        // news the answer carries the same number and an empty list, and the page can simply ask
        // again.
        changed_cv.wait_for(lock, kPollWait, [&] { return seq > since || stopping; });
        --waiters;
      }
      std::string j = "{\"seq\": " + std::to_string(seq) + ", \"changed\": [";
      bool first = true;
      if (since != 0)
        for (const auto& [name, at] : changed_at)
          if (at > since) {
            j += std::string(first ? "" : ", ") + plat::json_quote(name);
            first = false;
          }
      res.set_content(j + "]}", "application/json");
    });

    http.Get("/api/picture", [this](const httplib::Request& req, httplib::Response& res) {
      fs::path real;
      int status = 400;
      std::string why, bytes;
      const std::string name = req.get_param_value("name");
      if (!resolve(name, real, status, why)) return fail(res, status, why);
      if (!read_file(real, kMaxDecode, bytes, why)) return fail(res, 422, name + ": " + why);
      plat::Surface s;
      {
        // Only the decoding holds the lock; reading the file and packing the pixels happen outside
        // it.
        std::lock_guard<std::mutex> core(core_mu);
        plat::ContentScope own_budget;
        if (!plat::gfx::decode_picture_why(reinterpret_cast<const uint8_t*>(bytes.data()),
                                           bytes.size(), s, why))
          return fail(res, 422, why.empty() ? "not a picture" : why);
      }
      std::string out;
      // The answer is a header of three 32-bit numbers (width, height, alpha flag) and then four
      // bytes a pixel, so a 2 by 1 picture takes 12 + 8 = 20 bytes.
      out.reserve(12 + s.px.size() * 4);
      put32(out, uint32_t(s.w));
      put32(out, uint32_t(s.h));
      put32(out, s.has_alpha ? 1 : 0);
      for (uint32_t p : s.px) put32(out, p);
      res.set_content(std::move(out), "application/octet-stream");
    });

    http.Post("/api/check", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string kind = req.get_param_value("kind");
      if (kind != "picture" && kind != "module" && kind != "sid")
        return fail(res, 400, "kind must be picture, module or sid");
      // The file named, or else the file sent (a dropped one, checked before it is written).
      fs::path real;
      int status = 400;
      std::string why, bytes;
      bool ok = true;
      if (req.has_param("name")) {
        if (!resolve(req.get_param_value("name"), real, status, why)) return fail(res, status, why);
        ok = read_file(real, kMaxDecode, bytes, why);
      } else {
        bytes = req.body;
      }
      // When the file could not be read, `why` already holds the reason and the answer below
      // reports it like a failed check.
      if (ok) {
        std::lock_guard<std::mutex> core(core_mu);
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
        if (kind == "picture") {
          plat::ContentScope own_budget;
          plat::Surface s;
          ok = plat::gfx::decode_picture_why(data, bytes.size(), s, why);
          if (!ok && why.empty()) why = "not a picture";
        } else if (kind == "module") {
          ok = music::check_module(data, bytes.size(), why);
        } else {
          ok = music::check_sid(data, bytes.size(), why);
        }
      }
      // A file that fails its check is still a normal answer with "ok": false; error statuses are
      // kept for requests that are wrong themselves.
      res.set_content(ok ? std::string("{\"ok\": true}")
                         : "{\"ok\": false, \"error\": " + plat::json_quote(why) + "}",
                      "application/json");
    });

    http.Post("/api/release", [this](const httplib::Request& req, httplib::Response& res) {
      std::string kind;
      if (!release_kind(req.body, kind))
        return fail(res, 400, "expected {\"kind\": \"image\"|\"page\"|\"program\"|\"mp4\"}");
      if (kind != "image" && kind != "page" && kind != "program" && kind != "mp4")
        return fail(res, 400, "kind must be image, page, program or mp4");
      int id = 0;
      {
        // Testing and setting `busy` under one lock lets only one of two simultaneous requests
        // start a release; the other gets 409 until finish_job clears the flag.
        std::lock_guard<std::mutex> lock(mu);
        if (busy || stopping) return fail(res, 409, "a release is running");
        busy = true;
        id = next_job++;
        jobs[id] = Job{};
      }
      // The last release has already cleared `busy`, so its thread is at most returning and the
      // join is short. It is needed because assigning to a joinable std::thread ends the program.
      if (worker.joinable()) worker.join();
      worker = std::thread([this, id, kind] { run_release(id, kind); });
      res.set_content("{\"job\": " + std::to_string(id) + "}", "application/json");
    });

    http.Get("/api/release", [this](const httplib::Request& req, httplib::Response& res) {
      // A missing or non-numeric job becomes 0, which no job has as ids start at 1, so it ends in
      // 404.
      const int id = std::atoi(req.get_param_value("job").c_str());
      std::lock_guard<std::mutex> lock(mu);
      auto it = jobs.find(id);
      if (it == jobs.end()) return fail(res, 404, "no such job");
      const Job& j = it->second;
      char progress[32];
      std::snprintf(progress, sizeof progress, "%.4f", j.progress);
      res.set_content("{\"state\": " + plat::json_quote(j.state) + ", \"progress\": " + progress +
                          ", \"path\": " + plat::json_quote(j.path) +
                          ", \"error\": " + plat::json_quote(j.error) + "}",
                      "application/json");
    });

    http.Post("/api/quit", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content("{\"ok\": true}", "application/json");
      std::function<void()> hook;
      {
        std::lock_guard<std::mutex> lock(mu);
        quit = true;
        // The hook is copied out and called after the lock is released, so it may call functions
        // of the server that take `mu` themselves.
        hook = quit_hook;
      }
      quit_cv.notify_all();
      if (hook) hook();
    });
  }

  // Each way out of run_release must come through here, or `busy` stays set and later releases are
  // refused. State and flag change under one lock, so a page that reads "done" can start the next
  // release right away.
  void finish_job(int id, bool ok, const std::string& path, const std::string& error) {
    std::lock_guard<std::mutex> lock(mu);
    Job& j = jobs[id];
    j.state = ok ? "done" : "failed";
    if (ok) j.progress = 1;
    j.path = path;
    j.error = error;
    busy = false;
  }

  // Builds the saved manifest and writes the release into release/ in the folder.
  void run_release(int id, const std::string& kind) {
    // Held for the whole release, so picture and check requests wait until it is over.
    std::lock_guard<std::mutex> core(core_mu);
    const std::string manifest = (folder / manifest_name).string();
    std::string err;
    std::vector<uint8_t> bytes;
    {
      plat::ContentScope own_budget;
      if (!author::build_image(manifest, bytes, err)) return finish_job(id, false, "", err);
    }
    const fs::path dir = folder / "release";
    std::error_code ec;
    ::mkdir(dir.c_str(), 0755);
    // The mkdir result is not looked at, because the folder usually exists from an earlier
    // release. This check decides instead, and it also refuses a `release` that is a link leading
    // out of the folder.
    const fs::path real_dir = fs::canonical(dir, ec);
    if (ec || !inside(real_dir, folder) || !fs::is_directory(real_dir, ec))
      return finish_job(id, false, "", "release/ in the demo's folder is not a folder of its own");
    const std::string stem = fs::path(manifest_name).stem().string();
    // For demo.toml the results are demo.img, demo.html and demo.mp4; a program gets no extension
    // and is called demo.
    const std::string ext = kind == "image"  ? ".img"
                            : kind == "page" ? ".html"
                            : kind == "mp4"  ? ".mp4"
                                             : "";
    const std::string out = (real_dir / (stem + ext)).string();
    bool ok = false;
    if (kind == "image") {
      ok = author::write_file_atomic(out, bytes, err);
    } else if (kind == "program") {
      std::vector<uint8_t> player;
      if (cfg.player.empty() || !author::read_whole_file(cfg.player, player) || player.empty())
        err = "cannot read the player program " + cfg.player;
      else
        ok = author::bake_program(player, bytes, out, err);
    } else if (kind == "page") {
      image::Image img;
      if (!image::locate(bytes, img, err)) {
        err = manifest + ": " + err;
      } else {
        img.source = manifest;
        ok = author::bake_web_page(img, out) == 0;
        if (!ok) err = "the web page was not written (the editor's terminal says why)";
      }
    } else {
      ExportHooks hooks;
      // stop() sets this flag before it joins the worker, so that ending the server need not wait
      // for a whole video.
      hooks.cancel = &cancel;
      hooks.progress = [this, id](int64_t done, int64_t total) {
        // Runs during the export and takes `mu`, so export_video must not be called with `mu`
        // held.
        std::lock_guard<std::mutex> lock(mu);
        jobs[id].progress = total > 0 ? double(done) / double(total) : 0;
      };
      // The export starts from the manifest, not from the bytes built above; for a video that
      // build only brings errors in the demo to light before the export begins.
      ok = export_video(manifest, out, hooks, err) == 0;
    }
    finish_job(id, ok, ok ? out : "", ok ? "" : err);
  }
};

EditServer::EditServer(EditConfig config) : impl_(std::make_unique<Impl>()) {
  impl_->cfg = std::move(config);
}

EditServer::~EditServer() { stop(); }

bool EditServer::start(std::string& error) {
  Impl& d = *impl_;
  std::error_code ec;
  // Resolving links here gives inside() the link-free folder it compares against. If the manifest
  // is itself a link, the folder is that of the file it leads to.
  const fs::path manifest = fs::canonical(d.cfg.manifest, ec);
  if (ec || !fs::is_regular_file(manifest, ec)) {
    error = "cannot open " + d.cfg.manifest + ": " + (ec ? ec.message() : "not a file");
    return false;
  }
  d.folder = manifest.parent_path();
  d.manifest_name = manifest.filename().string();
  if (!random_token(d.token)) {
    error = std::string("cannot draw a token: ") + std::strerror(errno);
    return false;
  }
  // A page given in the configuration takes the place of the built-in one.
  if (!d.cfg.page.empty())
    d.page = d.cfg.page;
  else if (!author::editor_page(true, d.page, error))
    return false;
  d.routes();
  d.http.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
  // The library's own limit on bodies, equal to the larger of the two that admit applies to the
  // stated length.
  d.http.set_payload_max_length(kMaxUpload);
  d.http.set_keep_alive_timeout(1);  // idle connections do not hold up the end
  // A fixed port that cannot be bound becomes -1, so one test covers both ways of binding. The
  // socket is bound before start() returns, so url() is usable from then on.
  d.port = d.cfg.port == 0 ? d.http.bind_to_any_port("127.0.0.1")
                           : (d.http.bind_to_port("127.0.0.1", d.cfg.port) ? d.cfg.port : -1);
  if (d.port <= 0) {
    error = "cannot listen on 127.0.0.1" +
            (d.cfg.port ? ":" + std::to_string(d.cfg.port) : std::string()) + ": " +
            std::strerror(errno);
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(d.mu);
    // The first table is taken before the threads start; with an empty one, the first scan would
    // report every file as changed.
    d.files = d.scan();
  }
  d.listener = std::thread([&d] { d.http.listen_after_bind(); });
  d.scanner = std::thread([&d] {
    std::unique_lock<std::mutex> lock(d.mu);
    while (!d.stopping) {
      // The wait gives up `mu` for up to 300 ms, and stop() cuts it short. rescan then runs with
      // the lock held, as it requires.
      d.quit_cv.wait_for(lock, kScanEvery, [&d] { return d.stopping; });
      if (!d.stopping) d.rescan();
    }
  });
  return true;
}

int EditServer::port() const { return impl_->port; }
const std::string& EditServer::token() const { return impl_->token; }
// Meaningful only after start() has succeeded; before that the port is 0 and the token empty.
std::string EditServer::url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/?token=" + impl_->token;
}

void EditServer::on_quit(std::function<void()> f) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->quit_hook = std::move(f);
}

// Returns after the page's Quit or once stop() has begun. It shuts nothing down itself, so the
// caller still has to call stop() or destroy the server.
void EditServer::wait() {
  std::unique_lock<std::mutex> lock(impl_->mu);
  impl_->quit_cv.wait(lock, [this] { return impl_->quit || impl_->stopping; });
}

// May be called again, as the destructor does after an explicit stop(). The flag is set under `mu`
// before the notifications so that no waiter misses it. Long polls are woken before the listener
// is joined, because the library waits for its running handlers. The worker is joined last: once
// the listener has ended, no handler can start another release.
void EditServer::stop() {
  Impl& d = *impl_;
  {
    std::lock_guard<std::mutex> lock(d.mu);
    if (d.stopping && !d.listener.joinable()) return;
    d.stopping = true;
  }
  d.cancel = true;
  d.changed_cv.notify_all();
  d.quit_cv.notify_all();
  if (d.listener.joinable()) {
    d.http.stop();
    d.listener.join();
  }
  if (d.scanner.joinable()) d.scanner.join();
  if (d.worker.joinable()) d.worker.join();
}

// ---------------------------------------------------------------------------
// copperline-edit
// ---------------------------------------------------------------------------

namespace {

// xdg-open URL: no shell, a fixed argv, its output to /dev/null. A failure
// is one line; the server goes on either way.
void open_browser(const std::string& url) {
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_init(&attr);
  sigset_t none;
  // A child inherits the signal mask, and edit_server_main has blocked its signals by now. The
  // empty mask keeps the browser from starting with Ctrl+C and SIGTERM blocked.
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  std::string arg0 = "xdg-open", arg1 = url;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = 0;
  // posix_spawnp returns the error number and does not report through errno; 0 means that `pid` is
  // set.
  const int rc = posix_spawnp(&pid, "xdg-open", &fa, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  auto say = [] {
    std::fprintf(stderr,
                 "copperline edit: cannot open a browser (xdg-open); open the address above\n");
  };
  if (rc != 0) return say();
  // Waiting in a detached thread collects the child without holding up the server. Both captures
  // are copies, since open_browser returns long before the child may end.
  std::thread([pid, say] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) say();
  }).detach();
}

}  // namespace

int edit_server_main(int argc, char** argv) {
  EditConfig cfg;
  bool open = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--no-open") {
      open = false;
    } else if (a == "--port" && i + 1 < argc) {
      cfg.port = std::atoi(argv[++i]);
    } else if (a == "--player" && i + 1 < argc) {
      cfg.player = argv[++i];
    } else if (a == "--" && i + 2 == argc) {
      cfg.manifest = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: copperline-edit [--no-open] [--port N] --player PATH -- MANIFEST "
                   "(started by 'copperline edit')\n");
      return 2;
    }
  }
  if (cfg.manifest.empty()) {
    std::fprintf(stderr, "copperline edit: no manifest given\n");
    return 2;
  }
  // Signals are taken by this thread alone (sigwait); every other thread
  // starts with them blocked. The page's Quit raises SIGUSR1.
  sigset_t set;
  sigemptyset(&set);
  // Must come before start(), because threads inherit the mask of the thread that creates them.
  // With SIGHUP in the set, closing the terminal also ends in an orderly stop().
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) sigaddset(&set, s);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  EditServer server(cfg);
  // The signal is blocked, so it stays pending until sigwait takes it, even if Quit arrives before
  // the main thread gets there.
  server.on_quit([] { ::kill(::getpid(), SIGUSR1); });
  std::string error;
  if (!server.start(error)) {
    std::fprintf(stderr, "copperline edit: %s\n", plat::terminal_safe(error).c_str());
    return 1;
  }
  std::printf("%s\n", server.url().c_str());
  // stdout is fully buffered when it is not a terminal, so without the flush a program reading the
  // address through a pipe would wait for it.
  std::fflush(stdout);
  if (open) open_browser(server.url());
  int sig = 0;
  // Any of the four signals ends the wait, and all lead to the same shutdown; the loop repeats
  // only when sigwait itself reports an error.
  while (sigwait(&set, &sig) != 0) {
  }
  server.stop();
  return 0;
}

}  // namespace cl::app
