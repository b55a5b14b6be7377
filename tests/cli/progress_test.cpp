// The render progress line: on a terminal only.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/progress.h"

namespace fs = std::filesystem;

namespace {

TEST(Progress, LineGivesFramesRateAndTimeLeft) {
  // The rate is frames over seconds: 600 in 2 s is 300 fps, and the remaining 16400 take 54.7 s,
  // shown as 0:55. In the second row 3999 s are left, which adds an hours field.
  struct Case {
    int64_t done, total;
    double seconds;
    const char* text;
  } cases[] = {
      {600, 17000, 2.0, "render: 600/17000 frames, 300 fps, 0:55 left"},
      {300, 1200000, 1.0, "render: 300/1200000 frames, 300 fps, 1:06:39 left"},
      {0, 100, 0.0, "render: 0/100 frames, 0 fps"},  // no rate yet: no time left
      {100, 100, 4.0, "render: 100/100 frames, 25 fps"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cl::app::Progress::line("render", c.done, c.total, c.seconds), c.text);
}

// Runs `render` with stderr on a pseudo-terminal (or on a pipe) and returns what it printed there.
std::string render_stderr(bool terminal, const std::string& out) {
  int master = -1, slave = -1, pipefd[2] = {-1, -1};
  if (terminal) {
    // O_NOCTTY keeps the new terminal from becoming the test's controlling terminal.
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "no pty";
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    if (slave < 0) return "no pty";
  } else {
    if (pipe(pipefd) != 0) return "no pipe";
    // The pipe's ends take the terminal's roles, so the code below serves both cases.
    master = pipefd[0];
    slave = pipefd[1];
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(slave, 2);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execl(COPPERLINE_BIN_PATH, COPPERLINE_BIN_PATH, "render", "--frames", "5", "--out", out.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent's copy must go, or reading would not end when the child exits. The end then shows
  // as 0 on a pipe or as an error on a terminal, and both stop the loop.
  close(slave);
  std::string text;
  char buf[512];
  ssize_t n;
  while ((n = read(master, buf, sizeof buf)) > 0) text.append(buf, size_t(n));
  close(master);
  int st = 0;
  waitpid(pid, &st, 0);
  // The mark spoils both the empty-output check and the end-of-text check, so a failed render
  // cannot pass.
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) text += "[failed]";
  return text;
}

TEST(Progress, RenderShowsItOnATerminalOnly) {
  const std::string out =
      (fs::temp_directory_path() / ("cl-progress-" + std::to_string(getpid()) + ".png")).string();
  const std::string tty = render_stderr(true, out);
  EXPECT_NE(tty.find("\rrender: 1/5 frames"), std::string::npos) << tty;
  // The guard avoids an unsigned wrap-around when the text is shorter than 4 characters.
  EXPECT_EQ(tty.substr(tty.size() >= 4 ? tty.size() - 4 : 0), "\r\033[K")
      << "the line is cleared at the end";
  EXPECT_EQ(render_stderr(false, out), "");
  fs::remove(out);
}

}  // namespace
