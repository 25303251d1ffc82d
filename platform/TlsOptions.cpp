// The SHA-256 pin's text forms: plain hex or colon-separated pairs, either case.
#include "TlsOptions.h"

#include <cstddef>

namespace {

// Gives the digit's value from 0 to 15, or -1 for any other character, which makes the parse fail.
int HexValue(char AChar) {
  if (AChar >= '0' && AChar <= '9') return AChar - '0';
  if (AChar >= 'a' && AChar <= 'f') return AChar - 'a' + 10;
  if (AChar >= 'A' && AChar <= 'F') return AChar - 'A' + 10;
  return -1;
}

bool IsBlank(char AChar) {
  return AChar == ' ' || AChar == '\t' || AChar == '\r' || AChar == '\n';
}

}  // namespace

bool ParseSHA256Fingerprint(const std::string& AText, TIdSHA256Digest& ADigest) {
  // Blanks around the text come with copy and paste; blanks inside are not accepted.
  std::size_t begin = 0;
  std::size_t end = AText.size();
  while (begin < end && IsBlank(AText[begin])) ++begin;
  while (end > begin && IsBlank(AText[end - 1])) --end;
  const std::size_t length = end - begin;
  const std::size_t digits = ADigest.size() * 2;
  // With colons, 32 pairs take 64 digits plus 31 separators, 95 characters in all; plain hex needs
  // exactly 64, and any other length fails before a byte is read.
  const bool colons = length == digits + ADigest.size() - 1;
  if (!colons && length != digits) return false;
  const std::size_t stride = colons ? 3 : 2;
  TIdSHA256Digest digest{};
  for (std::size_t i = 0; i < digest.size(); ++i) {
    // Pair i starts at begin + 3i with colons (i = 2 is at offset 6, its colon at 5), or at begin
    // + 2i without.
    const std::size_t at = begin + i * stride;
    if (colons && i > 0 && AText[at - 1] != ':') return false;
    const int high = HexValue(AText[at]);
    const int low = HexValue(AText[at + 1]);
    if (high < 0 || low < 0) return false;
    digest[i] = static_cast<unsigned char>(high * 16 + low);
  }
  // The caller's digest is written only on success, so a failed parse leaves it as it was.
  ADigest = digest;
  return true;
}

std::string FormatSHA256Fingerprint(const TIdSHA256Digest& ADigest) {
  static const char Digits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(ADigest.size() * 3);
  // Each byte gives two upper-case digits, with a colon before every pair but the first: bytes
  // 0xAB, 0x0C give "AB:0C".
  for (const unsigned char byte : ADigest) {
    if (!text.empty()) text += ':';
    text += Digits[byte >> 4];
    text += Digits[byte & 0x0F];
  }
  return text;
}
