// Text as world files store it (level.dat names, dimension ids, block names): Java's
// modified UTF-8, which writes NUL as C0 80 and characters beyond the BMP as two encoded
// surrogates. Everything that shows such text to a user decodes it here first.
#pragma once

#include <string>

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// The code points of the bytes. Anything that is not a well-formed sequence becomes
// U+FFFD, byte by byte; never fails.
std::u32string decodeWorldText(const std::string& bytes);

// Appends cp (at most U+10FFFF) as standard UTF-8.
void appendUtf8(std::string& out, char32_t cp);

// The bytes as standard UTF-8 (NUL kept as U+0000, ill-formed sequences as U+FFFD).
std::string worldTextToUtf8(const std::string& bytes);

// The text as a name to show (a window title, the base of a file name): standard UTF-8
// without the game's formatting codes (a section sign and the character after it: "§6"
// makes the rest gold) and without control characters.
std::string plainWorldText(const std::string& bytes);
