/*
 * Decodes stored text into code points and writes them out again as standard UTF-8. The decoder
 * takes ordinary UTF-8 and also Java's modified form, where NUL is C0 80 and a character above
 * U+FFFF is two encoded surrogates. Malformed bytes become replacement characters, and each pass
 * consumes at least one byte, so the loop ends on any input.
 */
#include "world/text.h"

std::u32string decodeWorldText(const std::string& bytes) {
  std::u32string out;
  // Past the end this gives 0x100, which no byte equals, so the lookahead below needs no bounds
  // checks.
  auto at = [&](size_t i) -> unsigned { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0x100; };
  auto continuation = [&](size_t i) { return (at(i) & 0xC0) == 0x80 && at(i) < 0x100; };
  auto decodeSurrogate = [&](size_t i) -> char32_t {  // ED A0..BF xx, 0 when not one
    if (at(i) != 0xED || !continuation(i + 1) || !continuation(i + 2) || at(i + 1) < 0xA0) return 0;
    return 0xD000 | ((at(i + 1) & 0x3F) << 6) | (at(i + 2) & 0x3F);
  };
  for (size_t i = 0; i < bytes.size();) {
    const unsigned b = at(i);
    if (b < 0x80) {
      out += char32_t(b);
      i += 1;
    } else if (b == 0xC0 && at(i + 1) == 0x80) {
      out += char32_t(0);
      i += 2;
    } else if (char32_t high = decodeSurrogate(i); high != 0) {
      const char32_t low = decodeSurrogate(i + 3);
      if (high < 0xDC00 && low >= 0xDC00) {
        // ED A0 BD ED B8 80 decodes to D83D and DE00: 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        out += 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
        i += 6;
      } else {
        out += kReplacementCharacter;
        // Only the unpaired half is skipped, so whatever follows it is decoded on its own.
        i += 3;
      }
    } else {
      const int extra = b >= 0xF0 && b <= 0xF4 ? 3 : b >= 0xE0 && b <= 0xEF ? 2 : b >= 0xC2 && b <= 0xDF ? 1 : -1;
      bool valid = extra > 0;
      // The shift leaves the lead byte's payload bits: mask 0x1F, 0x0F or 0x07 for one, two or
      // three continuation bytes.
      char32_t cp = valid ? (b & (0x3Fu >> extra)) : 0;
      for (int k = 1; valid && k <= extra; ++k) {
        valid = continuation(i + k);
        cp = (cp << 6) | (at(i + k) & 0x3F);
      }
      // Smallest code point for each length, to refuse overlong forms: E0 80 80 yields 0, below
      // 0x800.
      static const char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
      if (valid && cp >= kSmallest[extra] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF)) {
        out += cp;
        i += 1 + extra;
      } else {
        out += kReplacementCharacter;
        i += 1;
      }
    }
  }
  return out;
}

// Does not check its input: cp must be a valid code point and no surrogate.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string worldTextToUtf8(const std::string& bytes) {
  std::string out;
  for (char32_t cp : decodeWorldText(bytes)) appendUtf8(out, cp);
  return out;
}

std::string plainWorldText(const std::string& bytes) {
  const std::u32string text = decodeWorldText(bytes);
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char32_t cp = text[i];
    if (cp == U'\u00a7') {
      // A section sign at the very end just moves i past the size, which ends the loop.
      ++i;  // the code's character goes with it
      continue;
    }
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) continue;
    appendUtf8(out, cp);
  }
  return out;
}
