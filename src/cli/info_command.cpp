#include "cli/commands.h"

void registerInfoCommand(CLI::App& app, int& exitCode) {
  auto* command = app.add_subcommand("info", "Print what Terralyn reads from a world");
  command->callback([&exitCode] { exitCode = 1; });
}
