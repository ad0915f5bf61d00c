// How the command line shows things to a user: text from worlds and errors made safe for a
// terminal, and the one place where an Error becomes a message and an exit status.
#pragma once

#include <string>

#include "base/error.h"

// Exit statuses: 0 success, 1 any error, 2 a bad command line (CLI11), 130 cancelled.
inline constexpr int kExitError = 1;
inline constexpr int kExitCancelled = 130;

// Text for a terminal: the bytes read as the modified UTF-8 of world files, control
// characters (which could move the cursor or recolour the terminal) shown as U+FFFD, and
// direction marks and invisible characters (which could reorder or hide what is shown) as
// their numbers, "<U+202E>".
std::string printable(const std::string& bytes);

// A JSON string literal of the bytes read as the modified UTF-8 of world files, quotes
// included; control characters and direction marks as \u escapes.
std::string jsonString(const std::string& bytes);

// Prints "terralyn: <path>: <reason>" on stderr and returns the exit status for its kind.
int reportError(const Error& error);

// Prints "terralyn: warning: <text>" on stderr (something the user should know that does
// not stop the command).
void reportWarning(const std::string& text);
