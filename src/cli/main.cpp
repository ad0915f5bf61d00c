#include "cli/commands.h"
#include "base/platform.h"

int main(int argc, char** argv) {
  platform::tuneAllocatorForRendering();
  CLI::App app{"Terralyn: top-down map renderer for Minecraft Java Edition worlds"};
  app.require_subcommand(1);
  int exitCode = 0;
  registerInfoCommand(app, exitCode);
  registerRenderCommand(app, exitCode);
  CLI11_PARSE(app, argc, argv);
  return exitCode;
}
