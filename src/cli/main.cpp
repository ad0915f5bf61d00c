/*
 * Registers the subcommands and lets CLI11 run the chosen one from inside parse, turning what it
 * throws into the exit code.
 */
#include "base/error.h"
#include "base/platform.h"
#include "base/version.h"
#include "cli/commands.h"
#include "cli/report.h"

int main(int argc, char** argv) {
  platform::tuneAllocatorForRendering();
  CLI::App app{"Terralyn: top-down map renderer for Minecraft Java Edition worlds"};
  app.set_version_flag("--version", std::string("terralyn ") + terralynVersion());
  app.require_subcommand(1);
  registerInfoCommand(app);
  registerRenderCommand(app);
  registerWebCommand(app);
  registerColorsCommand(app);
  registerMarkersCommand(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Requests for help or the version arrive here too; exit prints them and returns 0.
    return app.exit(e);
  } catch (const Error& e) {
    return reportError(e);
  }
  return 0;
}
