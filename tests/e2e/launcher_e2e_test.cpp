// The built launcher program end to end, in a real window under an X server, against the test
// content server: the page's own first check installs the game, a press on the play button
// starts the client and ends the launcher, a newer launcher release replaces the executable and
// starts its successor, a start killed during a large download resumes with a ranged request,
// an installation in the wrong channel folder is moved, damaged user files do not stop the
// start, and a web process that keeps failing ends the launcher with the message box and status
// 101, promptly, while an update is under way. Writes screenshots into the output folder.
//
//   launcher_e2e <launcher executable> <sample client> <signing seed file> <output folder>
//
// The launcher must be built with a configuration whose key is the seed's; the base URL comes
// from a "launcher.config.json" beside the copied executable.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "content_server.hpp"
#include "publisher.hpp"
#include "signing.hpp"
#include "tree_snapshot.hpp"
#include "tvcore/base64.hpp"
#include "hash.hpp"
#include "tvcore/index.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Report {
  int passed = 0, failed = 0;
  bool check(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    std::fflush(stdout);
    (ok ? passed : failed)++;
    return ok;
  }
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

void screenshot(const fs::path& file) {
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  if (!pixbuf) return;
  gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
}

// A press of the left button at a point of the screen, as a person's pointer makes it.
void click(int x, int y) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  XTestFakeMotionEvent(display, -1, x, y, 0);
  XFlush(display);
  std::this_thread::sleep_for(100ms);
  XTestFakeButtonEvent(display, 1, True, 0);
  XFlush(display);
  std::this_thread::sleep_for(60ms);
  XTestFakeButtonEvent(display, 1, False, 0);
  XFlush(display);
  XCloseDisplay(display);
}

// The window is 1040 x 660, centred on the 1280 x 800 screen; the play button sits at the right
// end of the status bar.
constexpr int kPlayX = 120 + 938, kPlayY = 70 + 576;

class Launcher {
 public:
  Launcher(const fs::path& exe, const fs::path& root, const std::string& name) : log_(root / (name + ".stderr")) {
    pid_ = fork();
    if (pid_ == 0) {
      const std::string local = (root / "local").string(), roaming = (root / "roaming").string(),
                        record = (root / "client.json").string();
      setenv("LOCALAPPDATA", local.c_str(), 1);
      setenv("APPDATA", roaming.c_str(), 1);
      setenv("TOLVAREN_SAMPLE_CLIENT_RECORD", record.c_str(), 1);
      const int fd = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) dup2(fd, 2);
      if (chdir(root.c_str()) != 0) _exit(126);
      execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;
  ~Launcher() {
    if (!ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // The exit status once the process has ended within `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    if (ended_) return status_;
    const auto end = std::chrono::steady_clock::now() + limit;
    do {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
      }
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < end);
    return std::nullopt;
  }
  void kill_now() {
    kill(pid_, SIGKILL);
    wait(10s);
  }
  std::string stderr_text() const { return read_file(log_); }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  fs::path log_;
  bool ended_ = false;
  int status_ = 0;
};

class Scenario {
 public:
  Scenario(const fs::path& launcher, const std::string& client, const testsupport::TestSigner& signer)
      : launcher_(launcher), client_(client), signer_(signer), publisher_(server_, signer) {
    fs::create_directories(app_dir());
    fs::copy_file(launcher_, exe(), fs::copy_options::overwrite_existing);
    write_override(R"({"baseUrl":")" + server_.base_url() + R"("})");
    serve_channels();
    server_.put("/news.json", R"([{"id":"n1","title":"Bem-vindos","date":"2026-12-01","markdown":"**Olá**"}])");
  }

  fs::path root() const { return dir_.path(); }
  fs::path app_dir() const { return root() / "app"; }
  fs::path exe() const { return app_dir() / "tolvaren-launcher"; }
  fs::path game_dir() const { return app_dir() / "game"; }
  testsupport::ContentServer& server() { return server_; }

  void write_override(const std::string& text) { testsupport::write_file(app_dir() / "launcher.config.json", text); }

  void serve_channels() {
    const std::string doc =
        R"({"version":1,"channels":[{"id":"live","name":"Oficial","enabled":true,"message":null},)"
        R"({"id":"test","name":"Teste","enabled":true,"message":null}],"updated":"2026-12-01T10:00:00Z","message":null})";
    server_.put("/launcher/channels.json", doc);
    server_.put("/launcher/channels.json.sig", signer_.sign_base64(doc));
  }

  testsupport::Release publish(testsupport::TreeFiles extra = {}, const std::string& channel = "live") {
    testsupport::ReleaseSpec spec;
    spec.channel = channel;
    spec.files = {{"bin/sample-client", client_},
                  {"data/maps/world.otbm", std::string(200000, 'w')},
                  {"modules/client/init.lua", "-- módulo\n"},
                  {"README.txt", "Tolvaren\n"}};
    for (auto& f : extra) spec.files.push_back(std::move(f));
    spec.client = {"bin/sample-client", {"--connect", "127.0.0.1:7171"}, "."};
    spec.compress = [](std::string_view path) { return path.ends_with(".otbm") || path.ends_with(".lua"); };
    published_ = spec.files;
    return publisher_.publish(spec);
  }
  // The published files in path order, as read_tree lists a folder.
  testsupport::TreeFiles published() const {
    testsupport::TreeFiles files = published_;
    std::sort(files.begin(), files.end());
    return files;
  }

  // The game files of a channel folder, without its ".update" folder.
  static testsupport::TreeFiles game_tree(const fs::path& dir) {
    testsupport::TreeFiles files = testsupport::read_tree(dir);
    std::erase_if(files, [](const auto& f) { return f.first.starts_with(".update/"); });
    return files;
  }

  bool installed(const fs::path& dir, std::chrono::milliseconds limit = 60s) const {
    return eventually([&] { return tvcore::load_installed_state(dir).has_value(); }, limit);
  }

 private:
  testsupport::TempDir dir_{"tv-e2e-"};
  fs::path launcher_;
  std::string client_;
  const testsupport::TestSigner& signer_;
  testsupport::ContentServer server_;
  testsupport::Publisher publisher_;
  testsupport::TreeFiles published_;
};

void first_start_and_play(const fs::path& launcher, const std::string& client, const testsupport::TestSigner& signer,
                          const fs::path& out, Report& report) {
  Scenario s(launcher, client, signer);
  s.publish();
  Launcher run(s.exe(), s.root(), "first");
  report.check(s.installed(s.game_dir()), "first start: the page's own check installs the game");
  report.check(Scenario::game_tree(s.game_dir()) == s.published(),
               "first start: the installed tree equals the published one byte for byte");
  std::this_thread::sleep_for(1500ms);  // the page draws the ready state
  screenshot(out / "launcher-ready.png");

  click(kPlayX, kPlayY);
  const fs::path record = s.root() / "client.json";
  // The client writes its record in place: it is whole once it parses.
  nlohmann::json client_run;
  const bool started = eventually(
      [&] {
        client_run = nlohmann::json::parse(read_file(record), nullptr, false);
        return !client_run.is_discarded();
      },
      60s);
  report.check(started, "play: a press on the button starts the client");
  if (started) {
    report.check(!client_run.is_discarded() &&
                     client_run["args"] == nlohmann::json::array({"--connect", "127.0.0.1:7171"}) &&
                     client_run["cwd"] == fs::canonical(s.game_dir()).string(),
                 "play: the client gets its arguments (no --user-dir for the default channel) and the channel folder");
  }
  const std::optional<int> status = run.wait(20s);
  report.check(status == 0, "play: the launcher ends with status 0 (after-play unset)");
}

void self_update(const fs::path& launcher, const std::string& client, const testsupport::TestSigner& signer,
                 Report& report) {
  Scenario s(launcher, client, signer);
  s.publish();
  // The successor records how it was started, and ends.
  const fs::path record = s.root() / "successor.txt";
  const std::string successor = "#!/bin/sh\necho \"$@\" > '" + record.string() + ".tmp' && mv '" + record.string() +
                                ".tmp' '" + record.string() + "'\n";
  s.server().put("/dl/launcher.exe", successor);
  const std::string doc = R"({"version":"0.5.0","url":")" + s.server().url("/dl/launcher.exe") + R"(","sha256":")" +
                          tvcore::sha256_hex(successor) + R"(","size":)" + std::to_string(successor.size()) +
                          R"(,"installer":null,"minWindows":null})";
  s.server().put("/launcher/latest.json", doc);
  s.server().put("/launcher/latest.json.sig", signer.sign_base64(doc));
  {
    Launcher run(s.exe(), s.root(), "update");
    report.check(run.wait(60s).has_value(), "self-update: the launcher ends after swapping in the release");
  }
  report.check(read_file(s.exe()) == successor, "self-update: the executable is replaced by the published one");
  report.check(eventually([&] { return read_file(record) == "--post-update\n"; }, 30s),
               "self-update: the successor is started with --post-update");
  report.check(fs::exists(s.app_dir() / "launcher.old.exe"), "self-update: the previous executable is kept aside");

  // The next start (the real launcher again, no release offered) removes what the update left.
  s.server().remove("/launcher/latest.json");
  s.server().remove("/launcher/latest.json.sig");
  fs::copy_file(launcher, s.exe(), fs::copy_options::overwrite_existing);
  testsupport::write_file(s.app_dir() / "launcher.new.exe", "partial");
  Launcher next(s.exe(), s.root(), "after-update");
  report.check(eventually(
                   [&] {
                     return !fs::exists(s.app_dir() / "launcher.old.exe") &&
                            !fs::exists(s.app_dir() / "launcher.new.exe");
                   },
                   15s),
               "self-update: the next start removes launcher.old.exe and launcher.new.exe");
}

// Bytes that do not compress: a large file whose download takes its time.
std::string noise(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint64_t x = 88172645463325252ull;
  for (char& c : bytes) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>(x);
  }
  return bytes;
}

// Whether an object is being downloaded into the staging folder, with at least `bytes` of it
// received.
bool receiving(const fs::path& staging, std::uintmax_t bytes) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(staging, ec))
    if (e.path().extension() == ".part" && e.file_size(ec) >= bytes) return true;
  return false;
}

void resume_after_kill(const fs::path& launcher, const std::string& client, const testsupport::TestSigner& signer,
                       Report& report) {
  Scenario s(launcher, client, signer);
  const testsupport::Release release = s.publish({{"data/large.pak", noise(24u << 20)}});
  const std::string object = release.object_paths.at("data/large.pak");
  s.server().trickle(object, 256u << 10, 40ms);
  const fs::path staging = s.game_dir() / ".update" / "staging";
  {
    Launcher run(s.exe(), s.root(), "killed");
    report.check(eventually([&] { return receiving(staging, 2u << 20); }, 60s),
                 "resume: the large object is being received");
    run.kill_now();
  }
  s.server().trickle(object, 4u << 20, 0ms);
  Launcher again(s.exe(), s.root(), "resumed");
  report.check(s.installed(s.game_dir(), 90s), "resume: the next start completes the install");
  report.check(Scenario::game_tree(s.game_dir()) == s.published(), "resume: the tree equals the published one");
  bool ranged = false;
  for (const auto& r : s.server().requests(object))
    if (auto range = r.header("Range"); range && range->starts_with("bytes=") && *range != "bytes=0-") ranged = true;
  report.check(ranged, "resume: the object was fetched on with a ranged request");
}

void migration_and_damaged_files(const fs::path& launcher, const std::string& client,
                                 const testsupport::TestSigner& signer, const fs::path& out, Report& report) {
  Scenario s(launcher, client, signer);
  s.publish({}, "test");
  s.publish({}, "live");
  // An installation of "test" in the install folder itself, and damaged user files.
  tvcore::InstalledState installed;
  installed.version = "0.9.0";
  installed.channel = "test";
  installed.client.exe = "bin/sample-client";
  fs::create_directories(s.game_dir() / ".update");
  if (auto saved = tvcore::save_installed_state(s.game_dir(), installed); !saved)
    std::printf("     cannot write the installed state: %s\n", saved.error().to_string().c_str());
  testsupport::write_file(s.root() / "local" / "Tolvaren" / "launcher" / "settings.json", "{\"version\": 2,");
  testsupport::write_file(s.root() / "local" / "Tolvaren" / "launcher" / "cache" / "channels-cache.json", "\x01\x02");
  const fs::path moved = s.app_dir() / "game-test";
  Launcher run(s.exe(), s.root(), "migration");
  const std::string line = "channel folders: Moved { channel: \"test\", to: \"" + moved.string() + "\" }\n";
  if (!report.check(eventually([&] { return run.stderr_text().find(line) != std::string::npos; }, 20s),
                    "migration: the installation of \"test\" moved to its channel folder, with its line"))
    std::printf("     standard error was:\n%s", run.stderr_text().c_str());
  report.check(eventually(
                   [&] {
                     const auto state = tvcore::load_installed_state(s.game_dir());
                     return state && state->channel == "live";
                   },
                   60s),
               "damaged settings and cache: the start goes on and installs the game");
  report.check(fs::exists(moved / ".update" / "installed.json"), "migration: the channel folder holds it");
  run.kill_now();

  // A damaged override is ignored whole: the built-in address is used and the window still opens.
  s.write_override("{\"baseUrl\": ");
  Launcher damaged(s.exe(), s.root(), "damaged-override");
  report.check(
      eventually([&] { return damaged.stderr_text().find("channels.json not used: ") != std::string::npos; }, 30s) &&
          !damaged.wait(0ms).has_value(),
      "damaged override: the launcher starts and its page runs");
  screenshot(out / "launcher-damaged-override.png");
}

// The web view's process of the launcher: its child named so; -1 while there is none.
pid_t web_process_of(pid_t launcher) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    // "pid (comm) state ppid ...": the name may hold blanks, the closing parenthesis ends it.
    const std::string stat = read_file(entry.path() / "stat");
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string comm = stat.substr(open + 1, close - open - 1);
    const pid_t parent = static_cast<pid_t>(std::atol(stat.c_str() + close + 4));
    if (parent == launcher && comm.starts_with("WebKitWebProces")) return static_cast<pid_t>(std::stol(name));
  }
  return -1;
}

// The message box of the program, a dialog window named after the product; None while there is none.
Window message_box(Display* display) {
  const Atom type = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
  const Atom dialog = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  Window found = None;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return None;
  for (unsigned i = 0; i < count && found == None; ++i) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
    Atom actual = 0;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char* value = nullptr;
    if (XGetWindowProperty(display, children[i], type, 0, 1, False, XA_ATOM, &actual, &format, &items, &left, &value) ==
            Success &&
        value) {
      if (items == 1 && *reinterpret_cast<Atom*>(value) == dialog) found = children[i];
      XFree(value);
    }
  }
  if (children) XFree(children);
  return found;
}

// Closes a window as the window manager's close button does.
void close_window(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

void web_view_fails_past_the_budget(const fs::path& launcher, const std::string& client,
                                    const testsupport::TestSigner& signer, const fs::path& out, Report& report) {
  Scenario s(launcher, client, signer);
  // A large download keeps the first check busy while the web view fails.
  const testsupport::Release release = s.publish({{"data/large.pak", noise(16u << 20)}});
  s.server().trickle(release.object_paths.at("data/large.pak"), 64u << 10, 40ms);
  Launcher run(s.exe(), s.root(), "web-view-fails");
  const fs::path staging = s.game_dir() / ".update" / "staging";
  report.check(eventually([&] { return receiving(staging, 0); }, 60s),
               "failing web view: the page's first check is downloading");

  // The web process is killed as a crash would end it: three times the page comes back, the
  // fourth time the player is told. Each page that loads asks for the news; a process is killed
  // only once its page runs (one killed while it starts takes the web view's library down with
  // it, whatever the shell does).
  pid_t previous = -1;
  bool replaced = true;
  for (std::size_t kill_count = 0; kill_count < 4 && replaced; ++kill_count) {
    pid_t web = -1;
    replaced = eventually([&] { return s.server().requests("/news.json").size() > kill_count; }, 30s) &&
               eventually(
                   [&] {
                     web = web_process_of(run.pid());
                     return web > 0 && web != previous;
                   },
                   30s);
    if (replaced) kill(web, SIGKILL);
    previous = web;
  }
  report.check(replaced, "failing web view: a new web process takes the place of each one that ended");

  Display* display = XOpenDisplay(nullptr);
  Window box = None;
  const bool shown = display && eventually([&] { return (box = message_box(display)) != None; }, 30s);
  report.check(shown, "failing web view: past the budget a message box tells the player");
  screenshot(out / "launcher-web-view-failed.png");
  report.check(!run.wait(1s).has_value(), "failing web view: the launcher waits for the player to close the box");
  if (shown) close_window(display, box);
  if (display) XCloseDisplay(display);
  const auto closed = std::chrono::steady_clock::now();
  const std::optional<int> status = run.wait(15s);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - closed);
  report.check(status == 101, "failing web view: the launcher ends with status 101 (" +
                                  (status ? std::to_string(*status) : std::string("still running")) + ")");
  report.check(took < 8s, "failing web view: it ends within the tasks' bound (" + std::to_string(took.count()) +
                              " ms after the box closed)");
  const std::string err = run.stderr_text();
  report.check(err.find("error while running the Tolvaren launcher: the web view's process") != std::string::npos,
               "failing web view: standard error says why");
  if (status != 101) std::printf("     standard error was:\n%s", err.c_str());
}

}  // namespace

int main(int argc, char** argv) try {
  if (argc != 5) {
    std::fputs("usage: launcher_e2e <launcher> <sample client> <seed file> <output folder>\n", stderr);
    return 2;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("launcher_e2e: no display\n", stderr);
    return 2;
  }
  const fs::path launcher = fs::absolute(argv[1]);
  const std::string client = read_file(argv[2]);
  std::string seed_text = read_file(argv[3]);
  while (!seed_text.empty() && std::isspace(static_cast<unsigned char>(seed_text.back()))) seed_text.pop_back();
  const auto seed = tvcore::base64_decode_canonical(seed_text);
  if (!seed || seed->size() != 32 || client.empty()) {
    std::fputs("launcher_e2e: unreadable seed or client\n", stderr);
    return 2;
  }
  const testsupport::TestSigner signer(std::span<const std::uint8_t, 32>(seed->data(), 32));
  const fs::path out = argv[4];
  fs::create_directories(out);

  Report report;
  first_start_and_play(launcher, client, signer, out, report);
  self_update(launcher, client, signer, report);
  resume_after_kill(launcher, client, signer, report);
  migration_and_damaged_files(launcher, client, signer, out, report);
  web_view_fails_past_the_budget(launcher, client, signer, out, report);
  std::printf("%d passed, %d failed\n", report.passed, report.failed);
  return report.failed == 0 ? 0 : 1;
} catch (const std::exception& e) {
  // A failed library call (a JSON text, a folder) ends the program with its reason, not an abort.
  std::fprintf(stderr, "launcher_e2e: %s\n", e.what());
  return 1;
}
