// The editor's local server (copperline-edit, started by `copperline edit`):
// serves the editor page and one demo folder to it on 127.0.0.1, and runs the
// releases. It lives in a program of its own so that the player, which bake
// copies into self-playing programs, needs no HTTP library.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace cl::app {

struct EditConfig {
  std::string manifest;  // the manifest the editor opened; its folder is served
  std::string player;    // the player program releases of kind "program" carry
  int port = 0;          // 0: any free port
  std::string page;      // served at / instead of the editor page (tests of the API alone)
};

class EditServer {
 public:
  explicit EditServer(EditConfig config);
  ~EditServer();  // stops
  EditServer(const EditServer&) = delete;
  EditServer& operator=(const EditServer&) = delete;

  // Binds 127.0.0.1 and serves on threads of its own. False with one line.
  bool start(std::string& error);
  int port() const;
  const std::string& token() const;
  // http://127.0.0.1:PORT/?token=TOKEN
  std::string url() const;
  // Called (on a server thread) when the page asks to quit; by default wait() returns.
  void on_quit(std::function<void()> f);
  void wait();
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// What is wrong with a file name the page sends ("" when it is a plain
// relative name: '/' between parts, no empty, "." or ".." part, no backslash
// or control character, at most 255 bytes a part and 1024 in all).
std::string edit_name_problem(std::string_view name);

// copperline-edit's main: [--no-open] [--port N] --player PATH MANIFEST.
int edit_server_main(int argc, char** argv);

}  // namespace cl::app
