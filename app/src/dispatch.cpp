// The command table, the decoding of the commands' arguments and the answering of a call.
#include "launcher/dispatch.hpp"

#include <simdjson.h>

#include <algorithm>
#include <exception>
#include <iterator>
#include <type_traits>
#include <vector>

#include "tvcore/json_read.hpp"

namespace launcher {

namespace {

// A result as the page receives it: nothing as null, a boolean as itself, a record through its
// writer; a failure as the command's error.
template <class T>
Answer answer_of(CommandResult<T> result) {
  if (!result) return {false, serialize(result.error())};
  if constexpr (std::is_void_v<T>) return {true, "null"};
  else if constexpr (std::is_same_v<T, bool>) return {true, *result ? "true" : "false"};
  else return {true, serialize(*result)};
}

Answer rejection(const CommandError& error) { return {false, serialize(error)}; }

struct Arguments {
  std::string url;
  bool repair = false;
  SettingsInput input;
};

enum class Runs { MainThread, Task };

// One call as a command's handler sees it; `stop` is the task's, and never raised on the main
// thread.
struct Call {
  const CommandContext& ctx;
  const Arguments& args;
  tvcore::Cancel stop;
};

// Reads the argument `key` of the call's object with its record reader into `out`; on failure
// rejects the call with a text that names what was wrong.
template <class T>
bool decode_argument(std::string_view args, std::string_view key, const Reply& reply, T& out) {
  simdjson::dom::parser parser;
  tvcore::json::Value root;
  if (auto parsed = tvcore::json::parse_document(parser, args, root); !parsed) {
    reply.reject_arguments(parsed.error().text());
    return false;
  }
  simdjson::dom::object object;
  if (root.get(object)) {
    reply.reject_arguments("the arguments are not an object");
    return false;
  }
  tvcore::json::Value value;
  if (object.at_key(key).get(value)) {
    reply.reject_arguments("missing required key " + std::string(key));
    return false;
  }
  using tvcore::json::read_value;
  if (auto read = read_value(value, out); !read) {
    reply.reject_arguments(tvcore::json::nested(key, read.error()).text());
    return false;
  }
  return true;
}

// A type of the wire as the page names it (app/ui/src/types.ts): a JSON type or a record.
template <class T>
constexpr std::string_view wire_type() {
  if constexpr (std::is_void_v<T>) return "null";
  else if constexpr (std::is_same_v<T, bool>) return "boolean";
  else if constexpr (std::is_same_v<T, std::string>) return "string";
  else if constexpr (std::is_same_v<T, SettingsInput>) return "SettingsInput";
  else if constexpr (std::is_same_v<T, InfoSnapshot>) return "InfoSnapshot";
  else if constexpr (std::is_same_v<T, CheckResult>) return "CheckResult";
  else if constexpr (std::is_same_v<T, RefreshResult>) return "RefreshResult";
  else if constexpr (std::is_same_v<T, NewsResult>) return "NewsResult";
  else static_assert(!sizeof(T*), "a type that the page has no name for");
}

// The one argument a command takes, decoded before the command runs: its key in the call's
// object, its type, and its reader into Arguments. No key: the command takes none.
struct Argument {
  std::string_view key;
  std::string_view type;
  bool (*decode)(std::string_view key, std::string_view args, const Reply& reply, Arguments& out) = nullptr;
};

template <class Member>
struct MemberType;
template <class T>
struct MemberType<T Arguments::*> {
  using type = T;
};

template <auto member>
constexpr Argument argument_in(std::string_view key) {
  using T = typename MemberType<decltype(member)>::type;
  return {key, wire_type<T>(), [](std::string_view key, std::string_view args, const Reply& reply, Arguments& out) {
            return decode_argument(args, key, reply, out.*member);
          }};
}

constexpr Argument kNoArgument{};

struct Command {
  std::string_view name;
  Runs runs;
  Argument argument;
  std::string_view answer;  // the wire type of a success
  Answer (*handler)(const Call& call);
};

// A command whose body gives its typed result; the table entry writes that result for the page
// and names its type, so that what a command answers is said once, by its body.
template <class Body>
constexpr Command command(std::string_view name, Runs runs, Argument argument, Body /*body*/) {
  using Result = std::invoke_result_t<const Body&, const Call&>;
  return {name, runs, argument, wire_type<typename Result::value_type>(),
          [](const Call& c) { return answer_of(Body{}(c)); }};
}

// The ten commands that the page calls, by their exact names. tests/wire/commands.json holds
// their names, arguments and answers, and the page's map of them (types.ts) to the same list.
constexpr Command kCommands[] = {
    command("get_info", Runs::MainThread, kNoArgument, [](const Call& c) { return get_info(c.ctx); }),
    command("get_news", Runs::Task, kNoArgument, [](const Call& c) { return get_news(c.ctx, c.stop); }),
    command("check_update", Runs::Task, argument_in<&Arguments::repair>("repair"),
            [](const Call& c) { return check_update(c.ctx, c.args.repair, c.stop); }),
    command("refresh_channels", Runs::Task, kNoArgument, [](const Call& c) { return refresh_channels(c.ctx, c.stop); }),
    command("cancel_update", Runs::MainThread, kNoArgument, [](const Call& c) { return cancel_update(c.ctx); }),
    command("close_game", Runs::MainThread, kNoArgument, [](const Call& c) { return close_game(c.ctx); }),
    command("play", Runs::MainThread, kNoArgument, [](const Call& c) { return play(c.ctx); }),
    command("open_link", Runs::MainThread, argument_in<&Arguments::url>("url"),
            [](const Call& c) { return open_link(c.args.url); }),
    command("save_settings", Runs::MainThread, argument_in<&Arguments::input>("input"),
            [](const Call& c) { return save_settings(c.ctx, c.args.input); }),
    command("open_install_dir", Runs::MainThread, kNoArgument, [](const Call& c) { return open_install_dir(c.ctx); }),
};

// Runs a network command on its own task; the call stays open until the task answers.
void spawn(const CommandContext& ctx, TaskRunner& tasks, const Reply& reply, const Command& command, Arguments args) {
  const bool started =
      tasks.spawn([ctx, reply, handler = command.handler, args = std::move(args)](const tvcore::Cancel& stop) {
        Answer result;
        try {
          result = handler(Call{ctx, args, stop});
        } catch (const std::exception& e) {
          result = rejection(CommandError::with_message(ErrorCode::Other, e.what()));
        } catch (...) {
          result = rejection(CommandError::with_message(ErrorCode::Other, "unknown failure"));
        }
        reply.settle(std::move(result));
      });
  if (!started)
    reply.settle(rejection(CommandError::with_message(ErrorCode::Other, "the command could not be started")));
}

}  // namespace

std::vector<CommandSignature> command_signatures() {
  std::vector<CommandSignature> out;
  for (const Command& c : kCommands) out.push_back({c.name, c.argument.key, c.argument.type, c.answer});
  return out;
}

bool dispatch_command(const CommandContext& ctx, TaskRunner& tasks, std::string_view name, std::string_view args,
                      const Reply& reply) {
  const auto command = std::ranges::find(kCommands, name, &Command::name);
  if (command == std::end(kCommands)) return false;
  Arguments decoded;
  if (command->argument.decode && !command->argument.decode(command->argument.key, args, reply, decoded)) return true;
  if (command->runs == Runs::MainThread) reply.settle(command->handler(Call{ctx, decoded, tvcore::Cancel()}));
  else spawn(ctx, tasks, reply, *command, std::move(decoded));
  return true;
}

}  // namespace launcher
