#include "cli/report.h"

#include <cstdio>

#include "world/text.h"

std::string printable(const std::string& bytes) {
  std::string out;
  for (char32_t cp : decodeWorldText(bytes))
    appendUtf8(out, cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) ? kReplacementCharacter : cp);
  return out;
}

int reportError(const Error& error) {
  std::fprintf(stderr, "terralyn: %s\n", printable(error.what()).c_str());
  return error.kind() == ErrorKind::Cancelled ? kExitCancelled : kExitError;
}

void reportWarning(const std::string& text) {
  std::fprintf(stderr, "terralyn: warning: %s\n", printable(text).c_str());
}
