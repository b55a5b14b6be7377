// The editor's server: its gate (Host, token, Origin, names, upload size), the
// file round trip, outside changes, releases, and how `copperline edit`
// finds or makes the folder it serves.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "app/edit.h"
#include "app/edit_server.h"
#include "author/editor_page.h"
#include "author/author.h"
#include "image/layout.h"
#include "media/picture.h"

namespace fs = std::filesystem;

namespace {

// The API's tests serve a page of their own: a build without the web player has no editor page.
const std::string kPage = "<!DOCTYPE html><html><title>editor</title></html>";

// Binary mode keeps CR, LF and NUL bytes as they are on disk. A file that can't be opened reads as
// an empty string, with no error raised.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The stream is a temporary, so the file is flushed and closed by the time this returns and
// another process can read it at once. The parent folder must exist already.
void spit(const fs::path& p, const std::string& s) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << s;
}

// `status` stays 0 when the connection fails or the answer has no HTTP/1.1 status line, so a
// comparison with a real status code fails. `head` ends before the blank line, `body` starts after
// it.
struct Answer {
  int status = 0;
  std::string head, body;
};

// One request on a connection of its own, sent as written (the test chooses
// every header, Host included).
Answer raw(int port, const std::string& request) {
  Answer a;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return a;
  }
  // send may take only part of the buffer, so the rest is offered again from `done`.
  for (size_t done = 0; done < request.size();) {
    // The server may refuse an upload and close while the test is still sending. MSG_NOSIGNAL
    // turns that into an error return; a SIGPIPE would end the whole test program.
    const ssize_t n = ::send(fd, request.data() + done, request.size() - done, MSG_NOSIGNAL);
    // A failed send only stops the sending: the answer may have arrived already and is still read
    // below.
    if (n <= 0) break;
    done += size_t(n);
  }
  // Read up to the end of the answer's body (a refused upload's connection
  // may stay open a moment longer).
  std::string all;
  char buf[65536];
  // `end` is the offset of the blank line that closes the headers, npos until it has arrived;
  // `want` is the body length they announce.
  size_t end = std::string::npos, want = 0;
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
    all.append(buf, size_t(n));
    // The search runs over everything received so far, so a separator split between two reads is
    // found. Once `end` is set the headers aren't parsed again.
    if (end == std::string::npos && (end = all.find("\r\n\r\n")) != std::string::npos) {
      const size_t at = all.find("Content-Length: ");
      // 16 is the length of "Content-Length: ". The `at < end` test ignores a match inside the
      // body, and also covers a missing header, since npos is never below `end`; the body then
      // counts as empty.
      want = at < end ? std::strtoull(all.c_str() + at + 16, nullptr, 10) : 0;
    }
    // The 4 is the blank line's own "\r\n\r\n". With `end` at 100 and a length of 25, reading
    // stops at 129 bytes without waiting for the server to close.
    if (end != std::string::npos && all.size() >= end + 4 + want) break;
  }
  ::close(fd);
  // If the blank line never came, `end` is npos and the head takes all that was received, which
  // helps in failure messages.
  a.head = all.substr(0, end);
  a.body = end == std::string::npos ? "" : all.substr(end + 4);
  // "HTTP/1.1 " is 9 characters long, so atoi starts at the status code and stops at the space
  // after it.
  if (all.rfind("HTTP/1.1 ", 0) == 0) a.status = std::atoi(all.c_str() + 9);
  return a;
}

// The folder is unpacked once and shared by the whole suite, while each test gets a server of its
// own. Files one test writes are still there for the next, so a new test should pick names that no
// other test relies on being absent or unchanged.
class Edit : public ::testing::Test {
 protected:
  static inline fs::path root, dir;
  static void SetUpTestSuite() {
    // The process id keeps test programs that run at the same time out of each other's folders.
    root = fs::temp_directory_path() / ("copperline-edit-" + std::to_string(::getpid()));
    fs::remove_all(root);
    dir = root / "demo";
    std::string err;
    ASSERT_TRUE(cl::author::unpack_image(cl::image::builtin(), dir.string(), {}, err)) << err;
    // The secret lies beside the served folder, not in it, and the link inside the folder points
    // at it. Both "../secret.txt" and "out.txt" therefore name a file that really exists, and a
    // refusal can't be a mere "not found".
    spit(root / "secret.txt", "outside");
    fs::create_symlink(root / "secret.txt", dir / "out.txt");
  }
  static void TearDownTestSuite() { fs::remove_all(root); }

  void SetUp() override {
    server = std::make_unique<cl::app::EditServer>(
        cl::app::EditConfig{(dir / "demo.toml").string(), COPPERLINE_BIN_PATH, 0, kPage});
    std::string err;
    ASSERT_TRUE(server->start(err)) << err;
    // The port is known only once the server has started, and Host and Origin are both built from
    // it.
    port = server->port();
    host = "127.0.0.1:" + std::to_string(port);
  }
  void TearDown() override { server.reset(); }

  // A request of the page: its Host, its cookie, its Origin on writes.
  Answer call(const std::string& method, const std::string& target, const std::string& body = {},
              const std::string& extra = {}) {
    std::string r = method + " " + target + " HTTP/1.1\r\nHost: " + host +
                    "\r\nCookie: cl_token=" + server->token() + "\r\nConnection: close\r\n";
    // Every method but GET carries the Origin; the refusal cases leave it out or change it through
    // raw().
    if (method != "GET") r += "Origin: http://" + host + "\r\n";
    // `extra` goes in just before the blank line, so it must consist of whole header lines, each
    // ending in "\r\n".
    r += "Content-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
    return raw(port, r);
  }

  std::unique_ptr<cl::app::EditServer> server;
  int port = 0;
  std::string host;
};

TEST_F(Edit, RefusesForeignRequestsAndNamesThatLeadOut) {
  const std::string tok = server->token();
  const std::string own = "Host: " + host + "\r\n", cookie = "Cookie: cl_token=" + tok + "\r\n";
  const std::string origin = "Origin: http://" + host + "\r\n";
  // `headers` must end in "\r\n" too, as Connection follows it directly. The length is computed
  // from `body`, so the cases that announce another length are written out by hand.
  auto req = [](const std::string& line, const std::string& headers, const std::string& body = "") {
    return line + " HTTP/1.1\r\n" + headers +
           "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
  };
  struct Case {
    const char* what;
    std::string request;
    int status;
  } cases[] = {
      {"no token", req("GET /api/files", own), 403},
      {"wrong token", req("GET /api/files?token=" + std::string(64, '0'), own), 403},
      {"wrong cookie", req("GET /api/files", own + "Cookie: cl_token=abc\r\n"), 403},
      {"foreign Host (DNS rebinding)",
       req("GET /api/files?token=" + tok,
           "Host: attacker.example:" + std::to_string(port) + "\r\n"),
       403},
      {"another port in Host", req("GET /api/files", "Host: 127.0.0.1:1\r\n" + cookie), 403},
      {"cross-origin PUT",
       req("PUT /api/file?name=x.txt", own + cookie + "Origin: http://attacker.example\r\n", "x"),
       403},
      {"PUT without Origin", req("PUT /api/file?name=x.txt", own + cookie, "x"), 403},
      {"cross-origin quit", req("POST /api/quit", own + cookie + "Origin: null\r\n"), 403},
      {"..", req("GET /api/file?name=../secret.txt", own + cookie), 400},
      {"absolute", req("GET /api/file?name=/etc/passwd", own + cookie), 400},
      {"encoded ..", req("GET /api/file?name=%2e%2e/secret.txt", own + cookie), 400},
      {"backslash", req("GET /api/file?name=a%5c..%5cx", own + cookie), 400},
      {"link leading out", req("GET /api/file?name=out.txt", own + cookie), 400},
      {"write through a link leading out",
       req("PUT /api/file?name=out.txt&overwrite=1", own + cookie + origin, "x"), 400},
      {"write to ..", req("PUT /api/file?name=sub/../../x.txt", own + cookie + origin, "x"), 400},
      {"overwrite without overwrite=1",
       req("PUT /api/file?name=demo.toml", own + cookie + origin, "x"), 409},
      {"a folder is no file", req("PUT /api/file?name=release", own + cookie + origin, "x"), 400},
      // The body is announced at 65 MiB and only a little of it is sent: the
      // server answers from the headers, without waiting for the rest.
      {"upload over 64 MiB",
       "PUT /api/file?name=big.bin HTTP/1.1\r\n" + own + cookie + origin +
           "Content-Length: 68157440\r\n\r\n" + std::string(1000, 'x'),
       413},
      {"upload without a length",
       "PUT /api/file?name=big.bin HTTP/1.1\r\n" + own + cookie + origin +
           "Transfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n",
       411},
  };
  // The "a folder is no file" case needs a real folder of that name when its request is sent;
  // create_directories accepts one that is already there.
  fs::create_directories(dir / "release");
  for (const Case& c : cases) {
    const Answer a = raw(port, c.request);
    EXPECT_EQ(a.status, c.status) << c.what << "\n" << a.head;
    EXPECT_NE(a.body.find("\"error\""), std::string::npos) << c.what << ": " << a.body;
  }
  // A right status alone doesn't prove that nothing was written, so the disk is checked as well.
  EXPECT_EQ(slurp(root / "secret.txt"), "outside");
  EXPECT_FALSE(fs::exists(dir / "x.txt"));
  // "sub/../../x.txt" taken from the demo folder would land here, one level above it.
  EXPECT_FALSE(fs::exists(root / "x.txt"));
  EXPECT_FALSE(fs::exists(dir / "big.bin"));
}

TEST_F(Edit, TokenMovesFromTheAddressToACookie) {
  // Sent through raw() because call() would add the cookie, and here the token in the address has
  // to be enough.
  const Answer a = raw(port, "GET /?token=" + server->token() + " HTTP/1.1\r\nHost: " + host +
                                 "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(a.status, 303);
  EXPECT_NE(a.head.find("Location: /\r\n"), std::string::npos) << a.head;
  EXPECT_NE(a.head.find("Set-Cookie: cl_token=" + server->token() +
                        "; HttpOnly; SameSite=Strict; Path=/"),
            std::string::npos)
      << a.head;
  // From here on the cookie alone lets the request in; the address no longer carries the token.
  const Answer page = call("GET", "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.head.find("Content-Security-Policy: default-src 'self'"), std::string::npos);
  EXPECT_NE(page.body.find("<html"), std::string::npos);
  // localhost is the same server.
  const Answer local =
      raw(port, "GET /api/session HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                    "\r\nCookie: cl_token=" + server->token() + "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(local.status, 200);
  EXPECT_NE(local.body.find("\"manifest\": \"demo.toml\""), std::string::npos) << local.body;
}

TEST_F(Edit, PutThenGetGivesTheBytesBack) {
  // The explicit length keeps the NUL, where a plain literal would end after "a". The 0xFF byte
  // and the CRLF would show up any text conversion on the way.
  const std::string bytes("a\0b\xff\r\n", 6);
  // Neither "sub" nor "deeper" exists yet, so the write has to create both folders.
  Answer a = call("PUT", "/api/file?name=sub/deeper/new.bin", bytes);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_NE(a.body.find("\"size\": 6"), std::string::npos) << a.body;
  a = call("GET", "/api/file?name=sub/deeper/new.bin");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, bytes);
  EXPECT_EQ(call("PUT", "/api/file?name=sub/deeper/new.bin", "x").status, 409);
  EXPECT_EQ(call("PUT", "/api/file?name=sub/deeper/new.bin&overwrite=1", "second").status, 200);
  EXPECT_EQ(slurp(dir / "sub/deeper/new.bin"), "second");
  EXPECT_NE(call("GET", "/api/files").body.find("\"sub/deeper/new.bin\""), std::string::npos);
}

TEST_F(Edit, EventsReportOutsideChangesNotTheServersOwnWrites) {
  const Answer first = call("GET", "/api/events?since=0");
  const std::string key = "\"seq\": ";
  const uint64_t seq =
      std::strtoull(first.body.c_str() + first.body.find(key) + key.size(), nullptr, 10);
  ASSERT_GT(seq, 0u) << first.body;
  ASSERT_EQ(call("PUT", "/api/file?name=bottom_line.txt&overwrite=1", "OWN WRITE").status, 200);
  // Written straight to disk, past the server, as another editor would do it.
  spit(dir / "info.txt", "changed by another program");
  const Answer ev = call("GET", "/api/events?since=" + std::to_string(seq));
  EXPECT_NE(ev.body.find("\"info.txt\""), std::string::npos) << ev.body;
  // The same answer has to name info.txt, so the absence of this name can't come from an empty
  // list of events.
  EXPECT_EQ(ev.body.find("bottom_line.txt"), std::string::npos) << ev.body;
}

TEST_F(Edit, PicturesAndChecksDecodeAsThePlayerDoes) {
  // The player's own decoder gives the reference that the server's pixels are compared with.
  const std::string png = slurp(dir / "font8.png");
  cl::plat::Surface s;
  ASSERT_TRUE(
      cl::plat::decode_picture(reinterpret_cast<const uint8_t*>(png.data()), png.size(), s));
  const Answer a = call("GET", "/api/picture?name=font8.png");
  ASSERT_EQ(a.status, 200);
  // The answer is a 12-byte header, width first, then 4 bytes a pixel: a 640 x 480 picture would
  // take 12 + 1228800 bytes. This is an ASSERT because the copies below read at fixed offsets.
  ASSERT_EQ(a.body.size(), 12 + s.px.size() * 4);
  uint32_t w = 0, px0 = 0;
  // memcpy, since the string's data carries no promise of alignment for a uint32_t.
  std::memcpy(&w, a.body.data(), 4);
  std::memcpy(&px0, a.body.data() + 12, 4);
  EXPECT_EQ(int(w), s.w);
  EXPECT_EQ(px0, s.px[0]);
  EXPECT_EQ(call("GET", "/api/picture?name=demo.toml").status, 422);
  struct {
    const char* kind;
    const char* name;
    bool ok;
  } checks[] = {{"picture", "font8.png", true},
                {"picture", "demo.toml", false},
                {"module", "music.mod", true},
                {"module", "font8.png", false},
                {"sid", "music.mod", false}};
  for (const auto& c : checks) {
    const Answer r = call("POST", std::string("/api/check?kind=") + c.kind + "&name=" + c.name, "");
    // rfind with position 0 matches only at the start, so this is a "begins with" test. The error
    // text itself is left open.
    EXPECT_EQ(r.body.rfind(c.ok ? "{\"ok\": true" : "{\"ok\": false, \"error\": ", 0), 0u)
        << c.kind << " " << c.name << ": " << r.body;
  }
  // A dropped file is checked as sent, before it is written into the folder.
  EXPECT_EQ(call("POST", "/api/check?kind=picture", png).body, "{\"ok\": true}");
  EXPECT_EQ(call("POST", "/api/check?kind=picture", "not a picture at all")
                .body.rfind("{\"ok\": false", 0),
            0u);
}

TEST_F(Edit, ImageReleaseEqualsBuild) {
  const Answer a = call("POST", "/api/release", R"({"kind": "image"})");
  ASSERT_EQ(a.status, 200) << a.body;
  // The job number follows the first colon; atoi skips the space and stops at the first non-digit,
  // so " 3}" gives 3.
  const std::string job = a.body.substr(a.body.find(':') + 1);
  Answer st;
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    st = call("GET", "/api/release?job=" + std::to_string(std::atoi(job.c_str())));
  } while (st.body.find("\"running\"") != std::string::npos);
  // The loop ends on any state other than running, so a failed job gets here too and is reported
  // with its body.
  ASSERT_NE(st.body.find("\"done\""), std::string::npos) << st.body;
  // Built outside the served folder, which leaves the release's own output untouched for the
  // comparison.
  const fs::path built = root / "built.img";
  const std::string cmd = std::string(COPPERLINE_BIN_PATH) + " build " +
                          (dir / "demo.toml").string() + " -o " + built.string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(slurp(dir / "release/demo.img"), slurp(built));
  EXPECT_NE(st.body.find((dir / "release/demo.img").string()), std::string::npos) << st.body;
  // A kind the server doesn't know is refused at the request, before there is a job to poll.
  EXPECT_EQ(call("POST", "/api/release", R"({"kind": "sh -c x"})").status, 400);
}

// `copperline edit IMAGE` unpacks into a new folder beside the image; a
// folder of that name, or a folder without one manifest, is refused.
TEST(EditTarget, UnpacksAnImageIntoANewFolderAndRefusesAnExistingOne) {
  const fs::path root =
      fs::temp_directory_path() / ("copperline-target-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "empty");
  fs::create_directories(root / "two");
  // The two manifests may be empty: their number is what makes the folder ambiguous.
  spit(root / "two/a.toml", "");
  spit(root / "two/b.toml", "");
  const cl::image::Image img = cl::image::builtin();
  spit(root / "x.img", std::string(img.bytes.begin(), img.bytes.end()));
  std::string manifest;
  int code = 0;
  ASSERT_TRUE(cl::app::edit_target((root / "x.img").string(), manifest, code));
  EXPECT_EQ(fs::path(manifest), root / "x/demo.toml");
  EXPECT_TRUE(fs::is_regular_file(manifest));
  // The same call again now meets the folder "x" that the first one made.
  EXPECT_FALSE(cl::app::edit_target((root / "x.img").string(), manifest, code));
  EXPECT_EQ(code, 2);
  ASSERT_TRUE(cl::app::edit_target((root / "x").string(), manifest, code));
  EXPECT_EQ(fs::path(manifest), root / "x/demo.toml");
  for (const char* d : {"empty", "two"}) {
    // Reset on each pass, or the 2 left by an earlier refusal would satisfy the check.
    code = 0;
    EXPECT_FALSE(cl::app::edit_target((root / d).string(), manifest, code)) << d;
    EXPECT_EQ(code, 2) << d;
  }
  fs::remove_all(root);
}

// The command itself: the address is the first line on stdout, the page's
// Quit ends it (exit 0); without the library it says so and ends (exit 1).
TEST(EditCommand, PrintsTheAddressFirstAndEndsOnQuit) {
  std::string page, why;
  if (!cl::author::editor_page(true, page, why)) GTEST_SKIP() << why;
  const fs::path root =
      fs::temp_directory_path() / ("copperline-cmd-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  const std::string bin = COPPERLINE_BIN_PATH;
  // The variable stands after the && and directly before the program, so it applies to that one
  // process.
  const std::string hidden = "cd " + root.string() +
                             " && COPPERLINE_HIDE_LIBS=" COPPERLINE_HTTPLIB_SONAME " " + bin +
                             " edit --no-open 2>err.txt";
  EXPECT_EQ(WEXITSTATUS(std::system(hidden.c_str())), 1);
  EXPECT_NE(slurp(root / "err.txt").find("libcpp-httplib"), std::string::npos);
  // The refused start must leave no folder behind, or the next start would find it and refuse as
  // well.
  EXPECT_FALSE(fs::exists(root / "copperline-demo"));

  FILE* p =
      ::popen(("cd " + root.string() + " && " + bin + " edit --no-open 2>/dev/null").c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[512] = {0};
  // This blocks until a whole line arrives. Stdout is a pipe here, so the program has to flush the
  // address while it keeps running.
  ASSERT_NE(std::fgets(line, sizeof line, p), nullptr);
  const std::string url(line);
  const size_t colon = url.find(':', 7), tok = url.find("?token=");
  ASSERT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
  ASSERT_NE(tok, std::string::npos) << url;
  const int port = std::atoi(url.c_str() + colon + 1);
  const std::string host = "127.0.0.1:" + std::to_string(port);
  // "?token=" is 7 characters long; taking exactly 64 after it leaves out the newline that fgets
  // keeps.
  const std::string token = url.substr(tok + 7, 64);
  const Answer a = raw(port, "POST /api/quit HTTP/1.1\r\nHost: " + host +
                                 "\r\nCookie: cl_token=" + token + "\r\nOrigin: http://" + host +
                                 "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(a.status, 200) << a.head;
  // pclose waits for the program to end, so this also shows that Quit really stops it.
  EXPECT_EQ(WEXITSTATUS(::pclose(p)), 0);
  EXPECT_TRUE(fs::is_regular_file(root / "copperline-demo/demo.toml"));
  // A second start finds the folder and says how to reopen it.
  const std::string again = "cd " + root.string() + " && " + bin + " edit --no-open 2>err.txt";
  // The folder from the first run is still there. That exits with 2, unlike the 1 for a missing
  // library.
  EXPECT_EQ(WEXITSTATUS(std::system(again.c_str())), 2);
  EXPECT_NE(slurp(root / "err.txt").find("copperline edit copperline-demo"), std::string::npos);
  fs::remove_all(root);
}

}  // namespace
