// Small routines shared by every subsystem: address texts, tick ages, file reading,
// HTML escaping and the product's version.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Clock.h"

// The product's version, shown with two decimals everywhere.
constexpr double kTrawlVersion = 1.01;
constexpr const char* kTrawlVersionText = "1.01";

// "%d.%d.%d.%d", first octet from the most significant byte.
std::string IpToText(uint32_t address);
// The same text written into buf without allocating (it runs once per connection on the
// capture thread); returns its length, at most 15.
size_t FormatIp(uint32_t address, char (&buf)[16]);

// Reverse of IpToText: (f1 << 24) + (f2 << 16) + (f3 << 8) + f4 with each field read by
// IpOctet, added plainly (a field above 255 carries into the octet before it).
// Throws EConvertError when a field is not a number.
uint32_t TextToIp(const std::string& text);

// The n-th dot-separated field (from 1) as an integer; throws EConvertError when it is
// not a number.
int32_t IpOctet(const std::string& text, int n);

// Milliseconds elapsed since tick on the clock's counter, modulo 2^32.
inline uint32_t TickAge(const platform::Clock& clock, uint32_t tick) {
  return clock.TickCount() - tick;
}

// The whole file as text, or "File does not exist." when it cannot be opened.
std::string ReadTextFile(const std::string& path);

// The machine's network name, at most 255 characters.
std::string GetComputerNameText();

// The system's message text for errno, at most 512 characters.
std::string LastErrorText();

// Replaces & < > " by their character references.
std::string HtmlEscape(const std::string& text);

// How PercentDecode takes a "%" that is not followed by two hexadecimal digits.
enum class TBadPercent {
  // The "%" goes together with the (up to) two characters after it; a single digit at
  // the end still reads as a number. Request paths and parameters are read this way.
  Drop,
  // The "%" and what follows stay as they were typed (text shown to the user).
  Keep,
};

// "+" becomes a blank and "%XY" the byte XY; a pair that reads as 0 is dropped, so no
// NUL ever comes out of it.
std::string PercentDecode(const std::string& text, TBadPercent bad);

// The path with every run of "/" reduced to one (a folder joined to a request path).
std::string CollapseSlashes(const std::string& path);

// Strict decimal integer: optional sign, digits, nothing else; throws EConvertError
// ("'<text>' is not a valid integer value") otherwise or when it does not fit 32 bits.
int32_t StrToInt(const std::string& text);

// Upper- and lower-case copies (ASCII letters).
std::string UpperCase(std::string text);
std::string LowerCase(std::string text);
// Case-insensitive equality (ASCII letters).
bool SameText(const std::string& a, const std::string& b);
