// Publishes the demo's content into a folder that serve_folder then serves: a small sample game
// for the channels "live" and "test" (a few folders, some objects stored as zstd streams, a
// bundle, and the sample client as the game's program), the signed channel list, the news, and
// optionally a signed launcher release. Everything is signed with the demo key, whose seed is
// kept in this folder for the demo only.
//
//   publish_demo --out DIR --base-url URL --seed FILE --client EXE
//                [--client-name PATH] [--tree DIR [--tree-channel CHANNEL]]
//                [--launcher EXE --launcher-version VERSION]
//
// --tree also writes the files of one release there (--tree-channel, "live" unless named), as
// the installation must end up.
// --client-name is the program's path in the game (bin/sample-client): a Windows game's program
// needs its ".exe".
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "publisher.hpp"
#include "signing.hpp"
#include "tvcore/base64.hpp"
#include "tvcore/channels.hpp"
#include "hash.hpp"
#include "tvcore/paths.hpp"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return bytes.str();
}

bool write_file(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return static_cast<bool>(out);
}

// Bytes that look like a game's packed data: no two runs differ, and zstd gains nothing on them.
std::string noise(std::size_t size, std::uint64_t seed) {
  std::string out(size, '\0');
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x >> 56);
  }
  return out;
}

// A map in text form: repetitive, so that its zstd stream is much smaller than the file.
std::string world_map() {
  std::string out = "# sample world, 64 x 64 tiles\n";
  const char* grounds[] = {"grass", "sand", "water", "stone"};
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      out += "tile " + std::to_string(x) + " " + std::to_string(y) + " " + grounds[(x * 7 + y * 3) % 4] + "\n";
  return out;
}

testsupport::TreeFiles game_files(const std::string& client_name, const std::string& client,
                                  const std::string& channel) {
  testsupport::TreeFiles files = {
      {client_name, client},
      {"data/maps/world.map", world_map()},
      {"data/things/items.dat", noise(192 * 1024, 1)},
      {"data/things/creatures.dat", noise(64 * 1024, 2)},
      {"modules/client_main/init.lua",
       "-- sample module\nmodules = modules or {}\nmodules.client_main = { channel = '" + channel + "' }\n"},
      {"modules/game_chat/chat.lua", "-- sample chat module\nfunction say(text)\n  print(text)\nend\n"},
      {"README.txt", "Tolvaren sample game (" + channel + "). This is demo content for the launcher.\n"},
  };
  if (channel == "test") files.emplace_back("data/things/preview.dat", noise(32 * 1024, 3));
  return files;
}

struct Options {
  fs::path out;
  std::string base_url;
  fs::path seed;
  fs::path client;
  std::string client_name = "bin/sample-client";
  std::optional<fs::path> tree;
  std::string tree_channel = "live";
  std::optional<fs::path> launcher;
  std::string launcher_version;
};

std::optional<Options> parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const char* value = argv[i + 1];
    if (name == "--out") o.out = tvcore::path_from_utf8(value);
    else if (name == "--base-url") o.base_url = value;
    else if (name == "--seed") o.seed = tvcore::path_from_utf8(value);
    else if (name == "--client") o.client = tvcore::path_from_utf8(value);
    else if (name == "--client-name") o.client_name = value;
    else if (name == "--tree") o.tree = tvcore::path_from_utf8(value);
    else if (name == "--tree-channel") o.tree_channel = value;
    else if (name == "--launcher") o.launcher = tvcore::path_from_utf8(value);
    else if (name == "--launcher-version") o.launcher_version = value;
    else return std::nullopt;
  }
  if (argc % 2 != 1 || o.out.empty() || o.base_url.empty() || o.seed.empty() || o.client.empty() ||
      o.client_name.empty() || (o.tree_channel != "live" && o.tree_channel != "test"))
    return std::nullopt;
  if (o.launcher.has_value() == o.launcher_version.empty()) return std::nullopt;
  return o;
}

}  // namespace

int main(int argc, char** argv) try {
  const std::optional<Options> options = parse_options(argc, argv);
  if (!options) {
    std::fputs(
        "usage: publish_demo --out DIR --base-url URL --seed FILE --client EXE [--client-name PATH]\n"
        "                    [--tree DIR [--tree-channel live|test]] [--launcher EXE --launcher-version VERSION]\n",
        stderr);
    return 2;
  }
  const Options& o = *options;

  const std::optional<std::string> seed_text = read_file(o.seed);
  std::optional<std::vector<std::uint8_t>> seed;
  if (seed_text) {
    std::string trimmed = *seed_text;
    while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r')) trimmed.pop_back();
    seed = tvcore::base64_decode_canonical(trimmed);
  }
  if (!seed || seed->size() != 32) {
    std::fputs("publish_demo: the seed file must hold the base64 text of 32 bytes\n", stderr);
    return 1;
  }
  const testsupport::TestSigner signer(std::span<const std::uint8_t, 32>(seed->data(), 32));

  const std::optional<std::string> client = read_file(o.client);
  if (!client) {
    std::fputs("publish_demo: cannot read the client program\n", stderr);
    return 1;
  }

  std::error_code ec;
  fs::remove_all(o.out, ec);
  bool ok = true;
  const auto put = [&](const std::string& path, std::string_view bytes) {
    ok = write_file(o.out / tvcore::path_from_utf8(path.substr(1)), bytes) && ok;
  };
  const auto put_signed = [&](const std::string& path, const std::string& document) {
    put(path, document);
    put(path + ".sig", signer.sign_base64(document) + "\n");
  };
  testsupport::Publisher publisher(o.base_url, put, signer);

  const tvcore::ClientInfo client_info{o.client_name, {"--connect", "127.0.0.1:7171"}, "."};
  const auto stored_as_zstd = [](std::string_view path) { return !path.ends_with(".dat"); };
  const auto release_spec = [&](const std::string& channel, const std::string& version) {
    testsupport::ReleaseSpec spec;
    spec.channel = channel;
    spec.version = version;
    spec.created = tvcore::utc_now_stamp();
    spec.files = game_files(o.client_name, *client, channel);
    spec.client = client_info;
    spec.compress = stored_as_zstd;
    return spec;
  };
  testsupport::ReleaseSpec live = release_spec("live", "1.0.0");
  // A first installation of "live" takes the bundle: its objects in chunks of at most 128 KiB.
  live.bundle = true;
  live.chunk_limit = 128 * 1024;
  publisher.publish(live);
  const testsupport::ReleaseSpec test = release_spec("test", "1.1.0-test.1");
  publisher.publish(test);

  json channels = json::object();
  channels["version"] = 1;
  channels["channels"] = json::array({
      json{{"id", "live"}, {"name", "Oficial"}, {"enabled", true}},
      json{{"id", "test"}, {"name", "Teste"}, {"enabled", true}, {"message", "Servidor de testes da demonstração."}},
  });
  channels["updated"] = tvcore::utc_now_stamp();
  put_signed("/launcher/channels.json", channels.dump(2));

  json news = json::array({
      json{{"id", "demo-1"},
           {"title", "Bem-vindo à demonstração"},
           {"date", "2026-01-02"},
           {"markdown",
            "Este servidor local publica um **jogo de exemplo** para o lançador.\n\n"
            "Clique em *Jogar* quando a instalação terminar."}},
      json{{"id", "demo-2"},
           {"title", "Canal de testes"},
           {"date", "2026-01-01"},
           {"markdown", "O canal **Teste** tem pasta e configurações próprias."}},
  });
  put("/news.json", news.dump(2));

  if (o.launcher) {
    const std::optional<std::string> exe = read_file(*o.launcher);
    if (!exe) {
      std::fputs("publish_demo: cannot read the launcher executable\n", stderr);
      return 1;
    }
    const std::string exe_path = "/launcher/tolvaren-launcher-" + o.launcher_version;
    put(exe_path, *exe);
    json release = json::object();
    release["version"] = o.launcher_version;
    release["url"] = publisher.url(exe_path);
    release["sha256"] = tvcore::sha256_hex(*exe);
    release["size"] = exe->size();
    release["installer"] = nullptr;
    release["minWindows"] = nullptr;
    put_signed("/launcher/latest.json", release.dump(2));
  }

  if (o.tree) {
    fs::remove_all(*o.tree, ec);
    const testsupport::ReleaseSpec& shown = o.tree_channel == "test" ? test : live;
    for (const auto& [path, bytes] : shown.files) ok = write_file(*o.tree / tvcore::path_from_utf8(path), bytes) && ok;
  }
  if (!ok) {
    std::fputs("publish_demo: writing the published files failed\n", stderr);
    return 1;
  }
  return 0;
} catch (const std::exception& e) {
  // A failed library call (a JSON text, a folder) ends the program with its reason, not an abort.
  std::fprintf(stderr, "publish_demo: %s\n", e.what());
  return 1;
}
