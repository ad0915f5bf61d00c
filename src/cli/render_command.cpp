#include "cli/commands.h"

void registerRenderCommand(CLI::App& app, int& exitCode) {
  auto* command = app.add_subcommand("render", "Render a world or region folder to PNG");
  command->callback([&exitCode] { exitCode = 1; });
}
