// The one entry of every call from the page: the command is picked by its exact name from the
// table in dispatch.cpp, its argument is decoded, and it runs at once on the main thread or as a
// task; its result is written for the page (wire.hpp).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/commands.hpp"
#include "launcher/state.hpp"
#include "launcher/tasks.hpp"

namespace launcher {

// What a call answers: whether the command succeeded, and the compact JSON text of its result
// or of its rejection value. It goes to the shell as it is.
struct Answer {
  bool ok = false;
  std::string json;
};

// How one call is answered; copies answer the same call, from any thread. The shell settles a
// call once and ignores anything after that.
struct Reply {
  std::function<void(Answer answer)> settle;
  // The shell's own rejection of arguments that do not decode, with what was wrong.
  std::function<void(std::string_view detail)> reject_arguments;
};

// A command as the page calls it: its name, the key and type of its one argument (no key when it
// takes none) and the type of its answer, each type by the page's name for it (a JSON type or a
// record). tests/wire/commands.json holds the table to them, and the page's map of the commands
// (app/ui/src/types.ts) to the same list.
struct CommandSignature {
  std::string_view name;
  std::string_view argument_key;
  std::string_view argument_type;
  std::string_view answer;
};

// The table's commands, in its order.
std::vector<CommandSignature> command_signatures();

// Handles the call `name` with the compact JSON object `args`. False for a name that is not one
// of the table's commands, which is left unanswered for the shell to reject. The commands that
// run as tasks are started on `tasks` and answer when they end; the others have answered when
// this returns.
[[nodiscard]] bool dispatch_command(const CommandContext& ctx, TaskRunner& tasks, std::string_view name,
                                    std::string_view args, const Reply& reply);

}  // namespace launcher
