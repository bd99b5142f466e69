// Password hashing with OpenSSL's PBKDF2, login sessions and the failed-login slow-down.
#include "web/WebAuth.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "platform/Clock.h"

namespace {

constexpr const char* kScheme = "pbkdf2-sha256";
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;
// A stored count beyond this is not a hash of ours; it would only make a login hang.
constexpr long kMaxIterations = 100000000;

// Four characters per three input bytes, padding included: a 16-byte salt becomes 24 characters
// ending in "==", and a 32-byte hash becomes 44 characters ending in one "=".
std::string Base64(const unsigned char* data, size_t size) {
  std::string out(4 * ((size + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Standard base64 with padding; nothing for text that is not.
std::optional<std::vector<unsigned char>> FromBase64(const std::string& text) {
  // Padded base64 comes in whole groups of four, so out holds three bytes per group before the
  // padding is subtracted; a 24-character salt gives 18 bytes, and its two "=" bring that back to
  // 16.
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::vector<unsigned char> out(text.size() / 4 * 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes.
  size_t size = static_cast<size_t>(n);
  if (text.back() == '=') --size;
  if (text.size() > 1 && text[text.size() - 2] == '=') --size;
  out.resize(size);
  return out;
}

// RAND_bytes returns 1 on success; any other result throws rather than letting a salt or token go
// out with bytes that were never filled.
std::vector<unsigned char> RandomBytes(size_t n) {
  std::vector<unsigned char> out(n);
  if (RAND_bytes(out.data(), static_cast<int>(n)) != 1)
    throw std::runtime_error("The system gave no random bytes for the password.");
  return out;
}

// PBKDF2-HMAC-SHA256 gives kHashBytes bytes, and its work grows with iterations, which is why
// ParseHash caps the stored count before Derive is reached.
std::vector<unsigned char> Derive(const std::string& password, const std::vector<unsigned char>& salt,
                                  int iterations) {
  std::vector<unsigned char> out(kHashBytes);
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                        static_cast<int>(salt.size()), iterations, EVP_sha256(), static_cast<int>(out.size()),
                        out.data()) != 1)
    throw std::runtime_error("The password could not be hashed.");
  return out;
}

struct ParsedHash {
  int iterations;
  std::vector<unsigned char> salt;
  std::vector<unsigned char> hash;
};

// Each "$" ends a piece, so "a$b$c$" gives four pieces with an empty last one, which then fails
// FromBase64; a stored text is accepted only as scheme, count, salt and a 32-byte hash.
std::optional<ParsedHash> ParseHash(const std::string& stored) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t dollar = stored.find('$', start);
    parts.push_back(stored.substr(start, dollar - start));
    if (dollar == std::string::npos) break;
    start = dollar + 1;
  }
  if (parts.size() != 4 || parts[0] != kScheme) return std::nullopt;
  long iterations = 0;
  // from_chars must use the whole piece, so "1000x" is rejected, and a sign or zero fails the
  // range check.
  const auto [end, ec] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), iterations);
  if (ec != std::errc() || end != parts[1].data() + parts[1].size() || iterations < 1 ||
      iterations > kMaxIterations)
    return std::nullopt;
  auto salt = FromBase64(parts[2]);
  auto hash = FromBase64(parts[3]);
  if (!salt || !hash || salt->empty() || hash->size() != kHashBytes) return std::nullopt;
  return ParsedHash{static_cast<int>(iterations), std::move(*salt), std::move(*hash)};
}

// Sessions key their index by this lower-case hex digest of a token (64 characters), never by the
// token itself.
std::string Sha256Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  static const char* const kHex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

constexpr double kSecondsPerDay = 86400.0;

}  // namespace

// Each call draws a fresh salt, so hashing the same password twice gives two different texts that
// both verify; a count outside 1..kMaxIterations hashes but would not parse back.
std::string HashAdminPassword(const std::string& password, int iterations) {
  const auto salt = RandomBytes(kSaltBytes);
  const auto hash = Derive(password, salt, iterations);
  return std::string(kScheme) + "$" + std::to_string(iterations) + "$" + Base64(salt.data(), salt.size()) + "$" +
         Base64(hash.data(), hash.size());
}

bool IsAdminPasswordHash(const std::string& stored) { return ParseHash(stored).has_value(); }

// A malformed stored text fails without deriving anything; otherwise CRYPTO_memcmp compares all 32
// bytes in time that does not depend on where they differ.
bool VerifyAdminPassword(const std::string& password, const std::string& stored) {
  const auto parsed = ParseHash(stored);
  if (!parsed) return false;
  const auto derived = Derive(password, parsed->salt, parsed->iterations);
  return CRYPTO_memcmp(derived.data(), parsed->hash.data(), kHashBytes) == 0;
}

// Takes the "Basic" scheme in any letter case after leading spaces and trims spaces around the
// credentials; the user part must be exactly "admin", and only the first colon splits, so
// "admin:x:y" yields the password "x:y".
std::optional<std::string> BasicAdminPassword(const std::string& authorization) {
  size_t pos = 0;
  while (pos < authorization.size() && authorization[pos] == ' ') ++pos;
  // pos never passes size, so the subtraction cannot wrap.
  if (authorization.size() - pos < 6) return std::nullopt;
  std::string scheme = authorization.substr(pos, 6);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  if (scheme != "basic ") return std::nullopt;
  std::string encoded = authorization.substr(pos + 6);
  while (!encoded.empty() && encoded.front() == ' ') encoded.erase(0, 1);
  while (!encoded.empty() && encoded.back() == ' ') encoded.pop_back();
  const auto decoded = FromBase64(encoded);
  if (!decoded) return std::nullopt;
  const std::string text(decoded->begin(), decoded->end());
  const size_t colon = text.find(':');
  if (colon == std::string::npos || text.substr(0, colon) != "admin") return std::nullopt;
  return text.substr(colon + 1);
}

// 32 random bytes make 44 base64 characters with one "=", so every token is 43 characters long.
std::string RandomToken() {
  const auto bytes = RandomBytes(32);
  std::string text = Base64(bytes.data(), bytes.size());
  // URL- and cookie-safe alphabet; the length is fixed, so the padding says nothing.
  for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

// byUse_ keeps sessions newest-use first, and index_ maps each digest to its list node; once the
// count passes kMaxSessions the least recently used sessions at the back are dropped. Only the
// caller gets the token itself.
std::string TWebSessions::Create() {
  std::string token = RandomToken();
  std::lock_guard guard(lock_);
  const double now = clock_.Now();
  byUse_.push_front({Sha256Hex(token), now});
  index_[byUse_.front().digest] = byUse_.begin();
  while (byUse_.size() > kMaxSessions) {
    index_.erase(byUse_.back().digest);
    byUse_.pop_back();
  }
  return token;
}

bool TWebSessions::Touch(const std::string& token) {
  if (token.empty()) return false;
  const std::string digest = Sha256Hex(token);
  std::lock_guard guard(lock_);
  auto it = index_.find(digest);
  if (it == index_.end()) return false;
  const double now = clock_.Now();
  // Times are in days; a session is dropped when it has gone unused more than kIdleDays, or when
  // its last use lies more than kIdleDays ahead because the clock was set back.
  if (now - it->second->lastUse > kIdleDays || now < it->second->lastUse - kIdleDays) {
    byUse_.erase(it->second);
    index_.erase(it);
    return false;
  }
  it->second->lastUse = now;
  // splice moves the node to the front without invalidating the iterator that index_ holds for it.
  byUse_.splice(byUse_.begin(), byUse_, it->second);
  return true;
}

void TWebSessions::Remove(const std::string& token) {
  const std::string digest = Sha256Hex(token);
  std::lock_guard guard(lock_);
  auto it = index_.find(digest);
  if (it == index_.end()) return;
  byUse_.erase(it->second);
  index_.erase(it);
}

void TWebSessions::Clear() {
  std::lock_guard guard(lock_);
  byUse_.clear();
  index_.clear();
}

// Runs only with lock_ already held by Failed; it drops addresses whose last failure is more than
// kForgetDays old.
void TLoginThrottle::Forget(double now) {
  for (auto it = entries_.begin(); it != entries_.end();)
    it = now - it->second.lastFailure > kForgetDays ? entries_.erase(it) : std::next(it);
}

double TLoginThrottle::WaitSeconds(const std::string& address) {
  std::lock_guard guard(lock_);
  auto it = entries_.find(address);
  if (it == entries_.end()) return 0;
  // The delay doubles with each failure, up to kMaxDelaySeconds: 1 failure waits 1 s, 2 wait 2 s
  // and 3 wait 4 s. The exponent is held at 30 at most.
  const double delay = std::min(kMaxDelaySeconds, std::ldexp(1.0, std::min(it->second.failures - 1, 30)));
  const double waited = (clock_.Now() - it->second.lastFailure) * kSecondsPerDay;
  // A clock set back counts as no time waited.
  // Day fractions do not hold seconds exactly; a millisecond short counts as waited.
  return waited + 1e-3 >= delay ? 0 : delay - std::max(0.0, waited);
}

// For a new address at a full table, stale entries are forgotten first, and if none went, the one
// with the oldest last failure is evicted, so the table stays at kMaxAddresses.
void TLoginThrottle::Failed(const std::string& address) {
  std::lock_guard guard(lock_);
  const double now = clock_.Now();
  auto it = entries_.find(address);
  if (it == entries_.end()) {
    if (entries_.size() >= kMaxAddresses) Forget(now);
    if (entries_.size() >= kMaxAddresses) {
      auto quietest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
        return a.second.lastFailure < b.second.lastFailure;
      });
      entries_.erase(quietest);
    }
    it = entries_.emplace(address, Entry{}).first;
  } else if (now - it->second.lastFailure > kForgetDays) {
    it->second.failures = 0;  // a failure long ago starts the count afresh
  }
  ++it->second.failures;
  it->second.lastFailure = now;
}

// Removing the address means its next failure starts the delay again at one second.
void TLoginThrottle::Succeeded(const std::string& address) {
  std::lock_guard guard(lock_);
  entries_.erase(address);
}

size_t TLoginThrottle::Size() {
  std::lock_guard guard(lock_);
  return entries_.size();
}
