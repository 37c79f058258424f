// The launcher's self-update and the start-up clean-up of the executables it leaves behind.
#include "tvcore/selfupdate.hpp"

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include "platform/copy.hpp"
#include "platform/desktop.hpp"
#include "platform/entry.hpp"
#include "platform/environment.hpp"
#include "platform/error_text.hpp"
#include "platform/fs.hpp"
#include "platform/long_path.hpp"
#include "platform/spawn.hpp"
#include "tvcore/fetch.hpp"
#include "hash.hpp"
#include "io.hpp"
#include "tvcore/json_read.hpp"
#include "tvcore/manifest.hpp"
#include "tvcore/paths.hpp"
#include "semver.hpp"
#include "tvcore/signed_fetch.hpp"
#include "tvcore/url.hpp"
#include "tvcore/version.hpp"

namespace tvcore {

namespace fs = std::filesystem;

json::Status read_value(json::Value v, LauncherRelease& out) {
  return json::read_record(v,
                           {
                               json::required("version", out.version),
                               json::required("url", out.url),
                               json::required("sha256", out.sha256),
                               json::required("size", out.size),
                               json::nullable("installer", out.installer),
                               json::nullable("minWindows", out.min_windows),
                           },
                           json::ArrayLength::Exact, "struct LauncherRelease");
}

namespace {

// The folder that holds `file`; none for a path that names no file (a root, say). A bare file
// name lies in the empty, that is the current, folder.
std::optional<fs::path> folder_of(const fs::path& file) {
  if (!file.has_filename()) return std::nullopt;
  return file.parent_path();
}

// The folders into which this process has begun to download the launcher. The start-up
// clean-up leaves "launcher.new.exe" alone there, and takes the lock for its delete, so that it
// never removes a file that a check started at the same time has just written.
struct NewExeClaims {
  std::mutex mutex;
  std::set<fs::path> folders;
};

NewExeClaims& new_exe_claims() {
  static NewExeClaims claims;
  return claims;
}

fs::path claim_key(const fs::path& folder) { return platform::normal_path(folder.empty() ? fs::path(".") : folder); }

void sleep_for_real(std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); }

}  // namespace

std::expected<LauncherRelease, std::string> read_launcher_release(std::string_view bytes) {
  return json::read_document<LauncherRelease>(bytes);
}

Result<LauncherRelease> fetch_launcher_release(const Engine& engine) {
  auto url = url_join(engine.base_url, "launcher/latest.json");
  if (!url) return fail(std::move(url.error()));
  auto document = fetch_signed(engine, *url);
  if (!document) return fail(std::move(document.error()));
  const std::string_view bytes(reinterpret_cast<const char*>(document->bytes.data()), document->bytes.size());
  auto release = read_launcher_release(bytes);
  if (!release) return fail(EngineError::invalid_manifest("latest.json: " + release.error()));
  if (!parse_semver(release->version))
    return fail(EngineError::invalid_manifest("launcher version is not semver: " + release->version));
  if (!is_content_address(release->sha256) || release->size == 0)
    return fail(EngineError::invalid_manifest("launcher sha256/size malformed"));
  return std::move(*release);
}

bool is_newer_launcher(std::string_view version) {
  const auto candidate = parse_semver(version);
  const auto own = parse_semver(kLauncherVersion);
  return candidate && own && semver_order(*candidate, *own) > 0;
}

Result<void> apply_launcher_update(const Engine& engine, const LauncherHost& host, const LauncherRelease& release) {
  const std::optional<fs::path> running = platform::current_exe_path();
  if (!running) return fail(EngineError::io("the system does not give the path of the running executable"));
  return apply_launcher_update(engine, host, release, *running);
}

Result<void> apply_launcher_update(const Engine& engine, const LauncherHost& host, const LauncherRelease& release,
                                   const fs::path& running_exe) {
  auto downloaded = download_launcher(engine.http_client(), release, running_exe, host.progress, engine.cancel);
  if (!downloaded) return fail(std::move(downloaded.error()));
  // The verified download stays beside the executable for the next start's clean-up.
  if (engine.cancel.raised()) return fail(EngineError::cancelled());
  // The download is a plain new file; it takes over the running executable's permissions, which
  // on POSIX systems carry the right to execute it. Should that fail, the start below says so.
  (void)platform::carry_permissions(running_exe, *downloaded);
  if (auto swapped = swap_launcher_exe(running_exe, *downloaded); !swapped) return swapped;
  // A failed start leaves the swap in place: the new release is under the launcher's name and
  // the running one goes on as the old version until it is started again.
  const std::string args[] = {std::string(kPostUpdateArg)};
  if (std::error_code ec = platform::start_process(running_exe, args)) return fail(EngineError::io(ec));
  if (host.request_exit) host.request_exit();
  return {};
}

Result<fs::path> download_launcher(const HttpClient& client, const LauncherRelease& release,
                                   const fs::path& running_exe, const ProgressCallback& progress, const Cancel& stop) {
  const std::optional<fs::path> folder = folder_of(running_exe);
  if (!folder) return fail(EngineError::other("exe has no parent"));
  const fs::path target = *folder / kNewLauncherName;

  auto url = Url::parse(release.url);
  if (!url) return fail(EngineError::invalid_manifest("launcher url: " + url.error()));
  {
    NewExeClaims& claims = new_exe_claims();
    std::lock_guard lock(claims.mutex);
    claims.folders.insert(claim_key(*folder));
  }

  int status = 0;
  std::optional<platform::File> file;
  std::optional<EngineError> file_error;
  std::uint64_t received = 0;
  const HttpSink sink{
      [&](const HttpResponseHead& head) {
        status = head.status;
        if (status < 200 || status > 299) return false;
        auto created = platform::File::create(target);
        if (!created) {
          file_error = EngineError::io_path(target, created.error());
          return false;
        }
        file.emplace(std::move(*created));
        return true;
      },
      [&](std::span<const std::uint8_t> piece) {
        received += piece.size();
        // A server that sends more than announced gets no further: the rest is never read.
        if (received > release.size) return false;
        if (std::error_code ec = file->write_all(piece)) {
          file_error = EngineError::io_path(target, ec);
          return false;
        }
        if (progress) progress(ProgressEvent::downloading(received, release.size, 0, 0, 0, false));
        return true;
      },
  };
  // One request: a new executable that fails to arrive is tried again at the next check.
  auto sent = client.get(*url, {}, sink, stop);
  if (file_error) return fail(std::move(*file_error));
  if (!sent && sent.error().abandoned) return fail(EngineError::cancelled());
  if (!sent) return fail(engine_error_from_http(std::move(sent.error())));
  if (status < 200 || status > 299) return fail(EngineError::http(status_text(status) + " for " + url->href()));
  // Writes are unbuffered; the new executable's bytes are brought to the disk before the swap
  // makes it the launcher, and closing shows a late write error.
  if (std::error_code ec = file->sync()) return fail(EngineError::io_path(target, ec));
  if (std::error_code ec = file->close()) return fail(EngineError::io_path(target, ec));
  file.reset();

  if (auto verified = verify_launcher_download(target, release); !verified) return fail(std::move(verified.error()));
  return target;
}

Result<void> verify_launcher_download(const fs::path& path, const LauncherRelease& release) {
  auto digest = sha256_file(path);
  if (!digest) return fail(std::move(digest.error()));
  if (!digest->matches(release.size, release.sha256)) {
    platform::remove_quietly(path);
    return fail(EngineError::integrity("launcher"));
  }
  return {};
}

Result<void> swap_launcher_exe(const fs::path& running_exe, const fs::path& downloaded) {
  return swap_launcher_exe(running_exe, downloaded, sleep_for_real);
}

Result<void> swap_launcher_exe(const fs::path& running_exe, const fs::path& downloaded,
                               const std::function<void(std::chrono::milliseconds)>& sleep) {
  const fs::path old = running_exe.parent_path() / kOldLauncherName;
  // A leftover of an earlier update, unless its process still runs; then the rename below fails.
  platform::remove_quietly(old);
  if (std::error_code ec = platform::rename_path(running_exe, old)) return fail(EngineError::io_path(running_exe, ec));

  auto into_name = [&](const fs::path& from) {
    std::error_code ec;
    for (int attempt = 0; attempt < kSwapAttempts; ++attempt) {
      if (attempt > 0) sleep(kSwapRetryDelay);
      ec = platform::rename_path(from, running_exe);
      if (!ec) break;
    }
    return ec;
  };
  const std::error_code moved = into_name(downloaded);
  if (!moved) return {};
  std::error_code undo = into_name(old);
  if (!undo) return fail(EngineError::io_path(running_exe, moved));
  // Without a launcher under its name nothing starts it again: a copy of the previous one
  // stands in (the previous one itself staying where it is), or else a copy of the new one.
  if (platform::copy_file(old, running_exe)) return fail(EngineError::io_path(running_exe, moved));
  std::string text = platform::error_text(moved) + "; putting the previous launcher back from " +
                     path_display_text(old) + " failed too: " + platform::error_text(undo);
  if (platform::copy_file(downloaded, running_exe)) text += "; a copy of the new launcher took its name";
  return fail(EngineError::io_path(running_exe, std::move(text)));
}

void cleanup_after_update() {
  fs::path folder = ".";
  if (const std::optional<fs::path> exe = platform::current_exe_path()) {
    if (auto parent = folder_of(*exe); parent && !parent->empty()) folder = std::move(*parent);
  }
  cleanup_after_update(folder, sleep_for_real);
}

void cleanup_after_update(const fs::path& exe_folder, const std::function<void(std::chrono::milliseconds)>& sleep) {
  const fs::path old = exe_folder / kOldLauncherName;
  // The previous launcher may still be ending and hold its executable for a moment.
  for (int attempt = 0; attempt < kCleanupAttempts; ++attempt) {
    if (!platform::entry_info(old)) break;
    if (!platform::remove_entry(old)) break;
    sleep(kCleanupRetryDelay);
  }
  NewExeClaims& claims = new_exe_claims();
  std::lock_guard lock(claims.mutex);
  if (!claims.folders.contains(claim_key(exe_folder))) platform::remove_quietly(exe_folder / kNewLauncherName);
}

}  // namespace tvcore
