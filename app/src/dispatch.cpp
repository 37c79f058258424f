// The command table, the decoding of the commands' arguments and the answering of a call.
#include "launcher/dispatch.hpp"

#include <simdjson.h>

#include <exception>
#include <optional>

#include "tvcore/json_read.hpp"

namespace launcher {

namespace {

void answer(const Reply& reply, CommandAnswer result) {
  if (result) reply.settle(true, std::move(*result));
  else reply.settle(false, command_error_to_json(std::move(result.error())).dump(
                               -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

// Reads the argument `key` of the call's object with its record reader; the failure's text names
// what was wrong, for the shell's rejection.
template <class T>
std::optional<T> argument(std::string_view args, std::string_view key, const Reply& reply) {
  simdjson::dom::parser parser;
  tvcore::json::Value root;
  if (auto parsed = tvcore::json::parse_document(parser, args, root); !parsed) {
    reply.reject_arguments(parsed.error().text());
    return std::nullopt;
  }
  simdjson::dom::object object;
  if (root.get(object)) {
    reply.reject_arguments("the arguments are not an object");
    return std::nullopt;
  }
  tvcore::json::Value value;
  if (object.at_key(key).get(value)) {
    reply.reject_arguments("missing required key " + std::string(key));
    return std::nullopt;
  }
  using tvcore::json::read_value;
  T out{};
  if (auto read = read_value(value, out); !read) {
    reply.reject_arguments(tvcore::json::nested(key, read.error()).text());
    return std::nullopt;
  }
  return out;
}

// Runs a network command on its own task; the call stays open until the task answers.
void spawn(const CommandContext& ctx, TaskRunner& tasks, const Reply& reply,
           std::function<CommandAnswer(const CommandContext&, std::stop_token)> command) {
  const bool started = tasks.spawn([ctx, reply, command = std::move(command)](std::stop_token stop) {
    CommandAnswer result;
    try {
      result = command(ctx, stop);
    } catch (const std::exception& e) {
      result = std::unexpected(CommandError::with_message("other", e.what()));
    } catch (...) {
      result = std::unexpected(CommandError::make("other", "unknown failure"));
    }
    answer(reply, std::move(result));
  });
  if (!started) answer(reply, std::unexpected(CommandError::make("other", "the command could not be started")));
}

}  // namespace

void info_reply(const Reply& reply, const CommandResult<InfoSnapshot>& snapshot) {
  if (snapshot) answer(reply, serialize_info_snapshot(*snapshot));
  else answer(reply, std::unexpected(snapshot.error()));
}

bool dispatch_command(const CommandContext& ctx, TaskRunner& tasks, std::string_view name, std::string_view args,
                      const Reply& reply) {
  if (name == "get_info") answer(reply, get_info(ctx));
  else if (name == "cancel_update") answer(reply, cancel_update(ctx));
  else if (name == "close_game") answer(reply, close_game(ctx));
  else if (name == "play") answer(reply, play(ctx));
  else if (name == "open_install_dir") answer(reply, open_install_dir(ctx));
  else if (name == "open_link") {
    if (auto url = argument<std::string>(args, "url", reply)) answer(reply, open_link(*url));
  } else if (name == "save_settings") {
    if (auto input = argument<SettingsInput>(args, "input", reply)) answer(reply, save_settings(ctx, *input));
  } else if (name == "check_update") {
    if (auto repair = argument<bool>(args, "repair", reply))
      spawn(ctx, tasks, reply, [repair = *repair](const CommandContext& c, std::stop_token stop) {
        return check_update(c, repair, stop);
      });
  } else if (name == "get_news") {
    spawn(ctx, tasks, reply, [](const CommandContext& c, std::stop_token stop) { return get_news(c, stop); });
  } else if (name == "refresh_channels") {
    spawn(ctx, tasks, reply, [](const CommandContext& c, std::stop_token stop) { return refresh_channels(c, stop); });
  } else {
    return false;
  }
  return true;
}

}  // namespace launcher
