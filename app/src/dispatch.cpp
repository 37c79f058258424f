// The command table, the decoding of the commands' arguments and the answering of a call.
#include "launcher/dispatch.hpp"

#include <simdjson.h>

#include <algorithm>
#include <exception>
#include <iterator>
#include <type_traits>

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

// The argument a command takes, decoded before the command runs.
enum class Argument { None, Url, Repair, Input };

struct Arguments {
  std::string url;
  bool repair = false;
  SettingsInput input;
};

enum class Runs { MainThread, Task };

// One call as a command's handler sees it; `stop` is the task's, and never requested on the main
// thread.
struct Call {
  const CommandContext& ctx;
  const Arguments& args;
  std::stop_token stop;
};

struct Command {
  std::string_view name;
  Runs runs;
  Argument argument;
  Answer (*handler)(const Call& call);
};

// The ten commands that the page calls, by their exact names.
constexpr Command kCommands[] = {
    {"get_info", Runs::MainThread, Argument::None, [](const Call& c) { return answer_of(get_info(c.ctx)); }},
    {"get_news", Runs::Task, Argument::None, [](const Call& c) { return answer_of(get_news(c.ctx, c.stop)); }},
    {"check_update", Runs::Task, Argument::Repair,
     [](const Call& c) { return answer_of(check_update(c.ctx, c.args.repair, c.stop)); }},
    {"refresh_channels", Runs::Task, Argument::None,
     [](const Call& c) { return answer_of(refresh_channels(c.ctx, c.stop)); }},
    {"cancel_update", Runs::MainThread, Argument::None, [](const Call& c) { return answer_of(cancel_update(c.ctx)); }},
    {"close_game", Runs::MainThread, Argument::None, [](const Call& c) { return answer_of(close_game(c.ctx)); }},
    {"play", Runs::MainThread, Argument::None, [](const Call& c) { return answer_of(play(c.ctx)); }},
    {"open_link", Runs::MainThread, Argument::Url, [](const Call& c) { return answer_of(open_link(c.args.url)); }},
    {"save_settings", Runs::MainThread, Argument::Input,
     [](const Call& c) { return answer_of(save_settings(c.ctx, c.args.input)); }},
    {"open_install_dir", Runs::MainThread, Argument::None,
     [](const Call& c) { return answer_of(open_install_dir(c.ctx)); }},
};

// Reads the argument `key` of the call's object with its record reader into `out`; on failure
// rejects the call with a text that names what was wrong.
template <class T>
bool argument(std::string_view args, std::string_view key, const Reply& reply, T& out) {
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

bool decode(Argument argument_kind, std::string_view args, const Reply& reply, Arguments& out) {
  switch (argument_kind) {
    case Argument::None: return true;
    case Argument::Url: return argument(args, "url", reply, out.url);
    case Argument::Repair: return argument(args, "repair", reply, out.repair);
    case Argument::Input: return argument(args, "input", reply, out.input);
  }
  return false;
}

// Runs a network command on its own task; the call stays open until the task answers.
void spawn(const CommandContext& ctx, TaskRunner& tasks, const Reply& reply, const Command& command, Arguments args) {
  const bool started =
      tasks.spawn([ctx, reply, handler = command.handler, args = std::move(args)](std::stop_token stop) {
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

void info_reply(const Reply& reply, const CommandResult<InfoSnapshot>& snapshot) { reply.settle(answer_of(snapshot)); }

bool dispatch_command(const CommandContext& ctx, TaskRunner& tasks, std::string_view name, std::string_view args,
                      const Reply& reply) {
  const auto command = std::ranges::find(kCommands, name, &Command::name);
  if (command == std::end(kCommands)) return false;
  Arguments decoded;
  if (!decode(command->argument, args, reply, decoded)) return true;
  if (command->runs == Runs::MainThread) reply.settle(command->handler(Call{ctx, decoded, {}}));
  else spawn(ctx, tasks, reply, *command, std::move(decoded));
  return true;
}

}  // namespace launcher
