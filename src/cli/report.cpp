#include "cli/report.h"

#include <cstdio>

#include "world/text.h"

std::string printable(const std::string& bytes) {
  std::string out;
  for (char32_t cp : decodeWorldText(bytes))
    appendUtf8(out, cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) ? kReplacementCharacter : cp);
  return out;
}

std::string jsonString(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char32_t cp : decodeWorldText(bytes)) {
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // DEL and the C1 controls are valid JSON raw, but a terminal acts on them.
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
          out += "\\u00";
          out += kHex[cp >> 4];
          out += kHex[cp & 0xF];
        } else {
          appendUtf8(out, cp);
        }
    }
  }
  return out + "\"";
}

int reportError(const Error& error) {
  std::fprintf(stderr, "terralyn: %s\n", printable(error.what()).c_str());
  return error.kind() == ErrorKind::Cancelled ? kExitCancelled : kExitError;
}

void reportWarning(const std::string& text) {
  std::fprintf(stderr, "terralyn: warning: %s\n", printable(text).c_str());
}
