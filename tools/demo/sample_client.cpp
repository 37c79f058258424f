// The demo's game client: it records how the launcher started it and ends. The record is one
// JSON object {"args": [...], "cwd": "..."}: the arguments (its own name not among them) and
// the working folder, written to the file named by TOLVAREN_SAMPLE_CLIENT_RECORD, or to standard
// output when that variable is unset.
#include <cstdio>
#include <exception>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>

int main(int argc, char** argv) try {
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  record["args"] = nlohmann::ordered_json::array();
  for (int i = 1; i < argc; ++i) record["args"].push_back(argv[i]);
  std::error_code ec;
  const std::u8string cwd = std::filesystem::current_path(ec).u8string();
  record["cwd"] = ec ? std::string() : std::string(cwd.begin(), cwd.end());
  // Arguments that are not UTF-8 are shown with replacement characters rather than refused.
  const std::string text = record.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";

  const char* target = std::getenv("TOLVAREN_SAMPLE_CLIENT_RECORD");
  std::FILE* out = target != nullptr ? std::fopen(target, "wb") : stdout;
  if (out == nullptr) {
    std::fprintf(stderr, "sample client: cannot write %s\n", target);
    return 1;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  const bool closed = out == stdout ? std::fflush(out) == 0 : std::fclose(out) == 0;
  return written && closed ? 0 : 1;
} catch (const std::exception& e) {
  // A failed library call (a JSON text, a folder) ends the program with its reason, not an abort.
  std::fprintf(stderr, "sample_client: %s\n", e.what());
  return 1;
}
