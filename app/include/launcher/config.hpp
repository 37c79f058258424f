// The launcher's configuration and the folders derived from it: the built-in document merged
// with the optional override file beside the executable, the product folder under the user's
// local application-data folder, the executable's folder, the choice and the check of install
// folders, and the verifying keys of the configured key texts.
//
// The start-up reads the two system places (the executable's folder and the product folder) once
// into a Places value; everything else is read anew on every call (the override file, the disk),
// so that a change is seen by the next caller.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tvcore/channels.hpp"
#include "tvcore/json_read.hpp"
#include "tvcore/signature.hpp"

namespace launcher {

// The merged configuration.
struct Defaults {
  std::string base_url;
  std::vector<std::string> channels;
  std::string default_channel;
  // The channels open in the built-in channel list; none when absent.
  std::optional<std::vector<std::string>> initial_channels;
  std::vector<std::string> public_keys;      // base64 texts of Ed25519 public keys
  std::map<std::string, std::string> links;  // ordered by name, byte-wise
  bool operator==(const Defaults&) const = default;
};

// The content of "launcher.config.json": each value replaces its built-in counterpart.
struct Override {
  std::optional<std::string> base_url;
  std::optional<std::vector<std::string>> channels;
  std::optional<std::string> default_channel;
  std::optional<std::map<std::string, std::string>> links;
  bool operator==(const Override&) const = default;
};

// Readers: Defaults only as an object; Override as an object or an array of exactly four
// values. Null counts as absent wherever an Override value may be absent.
[[nodiscard]] tvcore::json::Status read_value(tvcore::json::Value v, Defaults& out);
[[nodiscard]] tvcore::json::Status read_value(tvcore::json::Value v, Override& out);

// The text of the built-in "defaults.json".
std::string_view builtin_defaults_json() noexcept;

// The built-in record; a built-in text that does not parse ends the program.
Defaults builtin_defaults();

// `base` with the override's values put in: a non-empty channel list, the base URL and default
// channel as given, links added or replaced by name. Initial channels and keys stay.
Defaults merge_override(Defaults base, const Override& override_values);

// The built-in configuration merged with "launcher.config.json" in `exe_dir`. A file that is
// missing, unreadable, not UTF-8 or not a valid Override is ignored as a whole, silently.
Defaults load_config(const std::filesystem::path& exe_dir);

// ---- folders ----

inline constexpr std::string_view kProductName = "Tolvaren";

// The product folder: `local_app_data` (the value of "LOCALAPPDATA", none when unset) joined
// with "Tolvaren", or `fallback` joined with it when the variable is unset. The fallback is the
// system's temporary folder on Windows and the user's data folder on Linux (XDG_DATA_HOME or
// ~/.local/share, platform::user_data_dir), the temporary folder when the user has none.
std::filesystem::path app_data_dir(const std::optional<std::filesystem::path>& local_app_data,
                                   const std::filesystem::path& fallback);
std::filesystem::path app_data_dir();
std::filesystem::path launcher_dir();  // product folder, "launcher"
std::filesystem::path cache_dir();     // launcher folder, "cache"

// The folder of the executable at `exe_path`; "." when the path is unknown or has no parent.
std::filesystem::path exe_dir(const std::optional<std::filesystem::path>& exe_path);
std::filesystem::path exe_dir();

// The two folders that the default install folder is chosen between derive from these. Filled
// once at start-up; tests put in their own.
struct Places {
  std::filesystem::path exe_dir;
  std::filesystem::path app_data_dir;
};
Places current_places();

// ---- install folders ----

// Absolute in the sense of the path flavour: on Windows a drive letter with a separator, a
// UNC path ("\\server\share") or a device or verbatim path ("\\.\", "\\?\"); "C:x" and "\x"
// are not. On POSIX a path that starts with "/".
bool is_absolute_path(std::string_view text, tvcore::PathFlavor flavor) noexcept;
// The same for a native path with the platform's flavour.
bool is_absolute_path(const std::filesystem::path& path) noexcept;

// Where a folder to check comes from: the player's new choice of install folder, or a folder
// already in use (the stored install folder as it was accepted, the default one, and the channel
// folders beside them), which serves where it is, even on another machine.
enum class FolderOrigin { NewChoice, InUse };

// The game is started, and works, through the classic form of its paths: Windows starts a program
// that is not long-path aware (the game; nor does this launcher claim to be one) from a path of
// at most 259 characters (MAX_PATH, less its terminating NUL) and lets it work in a folder of at
// most 258 (the system adds a final separator), and the game opens its own files below its folder
// in that form too. So a folder in which a channel is installed may be at most 193 characters long,
// which leaves the game's own paths a separator and 65 characters, and an install folder that the
// player chooses at most 160, so that the channel folders beside it (a hyphen and a channel id of
// up to 32 characters more) stay within that. Lengths count as Windows counts them: UTF-16 units of
// the classic form (winpath::classic_length), a final separator left out.
inline constexpr std::size_t kLongestStartPath = 259;
inline constexpr std::size_t kLongestWorkingFolder = 258;
inline constexpr std::size_t kLongestChannelFolder = 193;
inline constexpr std::size_t kLongestChosenFolder = 160;
inline constexpr std::string_view kDeepFolderText =
    "O caminho é longo demais para o Windows iniciar o jogo. Escolha uma pasta cujo caminho tenha até 160 "
    "caracteres, como C:\\Jogos\\Tolvaren.";
inline constexpr std::string_view kDeepGameText =
    "o caminho do jogo é longo demais para o Windows iniciá-lo; escolha nas configurações uma pasta cujo caminho "
    "tenha até 160 caracteres";

// Whether Windows would refuse to start `program` in `working_dir` (absolute paths) for their
// length in the classic form; never on other systems.
bool too_deep_to_start(const std::filesystem::path& program, const std::filesystem::path& working_dir);

// The reasons why a folder text may not be an install folder whatever the disk holds. For every
// folder a NUL character. For a new choice, in the Windows sense (platform::winpath), also: every
// form but a drive path and its extended form "\\?\C:\..." (network paths "\\server\share",
// "\\?\UNC\...", device paths "\\.\..."); in the extended form, what only the classic form resolves
// ("/", "." and ".." names, an empty name), which the system would take as part of a name; a name
// that Win32's reading of the classic form would rewrite (winpath::rewritten_name: the last name
// ending in a dot or a space or being a device name where no separator follows it, any other name
// ending in a dot), where Win32 and the engine's extended form would name different folders; and
// a path longer than kLongestChosenFolder. A folder in use is held only to the NUL and, in the
// Windows sense, to kLongestChannelFolder. None when the form is fine.
inline constexpr std::string_view kNulInFolderText = "O caminho não pode conter o caractere nulo.";
inline constexpr std::string_view kNetworkFolderText =
    "Pastas de rede e caminhos de dispositivo não podem ser usados. Escolha uma pasta em um disco deste "
    "computador, como C:\\Jogos\\Tolvaren.";
inline constexpr std::string_view kLiteralStepsText =
    "Um caminho que começa com \\\\?\\ não pode conter . ou .. como nome de pasta, nem / ou \\\\ entre as pastas.";
inline constexpr std::string_view kAmbiguousFolderNameText =
    "O caminho não pode terminar em uma pasta cujo nome termine em ponto ou espaço ou seja um nome reservado do "
    "Windows, como CON, NUL ou COM1, nem conter pastas cujo nome termine em ponto.";
std::optional<std::string> install_dir_form_refusal(std::string_view text, tvcore::PathFlavor flavor,
                                                    FolderOrigin origin = FolderOrigin::NewChoice);
// The same for a native path with the platform's flavour.
std::optional<std::string> install_dir_form_refusal(const std::filesystem::path& path,
                                                    FolderOrigin origin = FolderOrigin::NewChoice);

// Why a stored install folder cannot be used as it stands, for a diagnostic line: a NUL
// character, or (in the Windows sense) what the extended form would take literally or a name that
// Win32's reading would rewrite, as for a new choice. A network folder, and any other name, stored
// earlier is used. None when it can be used.
std::optional<std::string_view> stored_install_dir_fault(std::string_view text, tvcore::PathFlavor flavor);
// The same for a native path with the platform's flavour.
std::optional<std::string_view> stored_install_dir_fault(const std::filesystem::path& path);

// The folder holds a folder ".update" (links followed).
bool has_update_dir(const std::filesystem::path& folder);

// The folder, or the channel folder of one of `channels` beside it, holds a ".update" folder.
bool is_existing_install(const std::filesystem::path& folder, std::span<const std::string> channels,
                         std::string_view default_channel);

// "game" beside the executable when it holds an installation; else "game" in the product
// folder when that one does; else the one beside the executable when a file can be created
// there; else the one in the product folder.
std::filesystem::path default_install_dir(const Places& places);

// None when the folder may serve as an install folder; else the reason, for the user. The form
// is checked first (install_dir_form_refusal), before anything looks at the disk, which is looked
// at through the platform (the extended form on Windows).
std::optional<std::string> validate_install_dir(const std::filesystem::path& path,
                                                FolderOrigin origin = FolderOrigin::NewChoice);

// ---- keys ----

// The verifying key of a base64 key text (white space at both ends ignored); else the reason.
[[nodiscard]] std::expected<tvcore::PublicKey, std::string> parse_public_key(std::string_view text);
// The keys of the texts that parse, in order; the others are left out silently.
std::vector<tvcore::PublicKey> parse_public_keys(std::span<const std::string> texts);

}  // namespace launcher
