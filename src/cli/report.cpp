#include "cli/report.h"

#include <cstdio>

#include "world/text.h"

namespace {

bool isControl(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// Invisible characters that reorder or hide the text around them: a name holding U+202E
// shows its end reversed, so "gnp.exe" could pass for "exe.png". Shown by their numbers.
bool isDirectionOrInvisible(char32_t cp) {
  return cp == 0x061C || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2060 && cp <= 0x2069) || cp == 0xFEFF;
}

char hexDigit(unsigned value) { return "0123456789ABCDEF"[value & 0xF]; }

}  // namespace

std::string printable(const std::string& bytes) {
  std::string out;
  for (char32_t cp : decodeWorldText(bytes)) {
    if (isDirectionOrInvisible(cp)) {
      out += "<U+";
      for (int shift = 12; shift >= 0; shift -= 4) out += hexDigit(unsigned(cp >> shift));
      out += '>';
    } else {
      appendUtf8(out, isControl(cp) ? kReplacementCharacter : cp);
    }
  }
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
        // DEL and the C1 controls are valid JSON raw, but a terminal acts on them; direction
        // marks would reorder what a terminal shows. Escaped, the value stays the same.
        if (isControl(cp) || isDirectionOrInvisible(cp)) {
          out += "\\u";
          for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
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
