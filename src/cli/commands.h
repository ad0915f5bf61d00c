// The subcommands of the terralyn command line. Each registers itself on the app; a command
// that fails throws Error, which main reports (cli/report.h).
#pragma once

#include <CLI/CLI.hpp>

void registerInfoCommand(CLI::App& app);
void registerRenderCommand(CLI::App& app);
void registerWebCommand(CLI::App& app);
void registerColorsCommand(CLI::App& app);
void registerMarkersCommand(CLI::App& app);
