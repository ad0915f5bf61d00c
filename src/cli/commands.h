// The subcommands of the terralyn command line. Each registers itself on the app and
// stores the exit status of its run in `exitCode`.
#pragma once

#include <CLI/CLI.hpp>

void registerInfoCommand(CLI::App& app, int& exitCode);
void registerRenderCommand(CLI::App& app, int& exitCode);
