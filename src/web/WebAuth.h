// The administrator's credentials on the web site: the stored password hash
// (PBKDF2-HMAC-SHA256), the login sessions a successful login opens, and the
// per-address slow-down of failed logins. Pure bookkeeping: the HTTP side decides
// when each is asked.
#pragma once

#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace platform {
class Clock;
}

// New hashes are made with this many iterations; stored hashes carry their own count.
constexpr int kAdminPasswordIterations = 600000;

// "pbkdf2-sha256$<iterations>$<salt base64>$<hash base64>" with a fresh 16-byte salt.
// Throws std::runtime_error when the system cannot give random bytes.
std::string HashAdminPassword(const std::string& password, int iterations = kAdminPasswordIterations);
// Whether the password matches a stored hash. The derived bytes are compared in
// constant time; a stored text that is not a hash of the form above never matches.
bool VerifyAdminPassword(const std::string& password, const std::string& stored);
// Whether the text has the form HashAdminPassword makes (used before storing one).
bool IsAdminPasswordHash(const std::string& stored);

// The password of an "Authorization: Basic ..." header for the user "admin"
// (user name compared exactly); nothing for any other header.
std::optional<std::string> BasicAdminPassword(const std::string& authorization);

// A fresh random token of 32 bytes as URL-safe text (no padding).
std::string RandomToken();

// Open login sessions, each named by a random token that lives in the browser's
// cookie. Only a digest of each token is kept. A session ends when it has not been
// used for kIdleDays, at Remove, or when the table is full and it is the least
// recently used. Safe to call from several threads.
class TWebSessions {
 public:
  static constexpr double kIdleDays = 0.5;  // 12 hours
  static constexpr size_t kMaxSessions = 64;

  explicit TWebSessions(const platform::Clock& clock) : clock_(clock) {}

  // Opens a session and returns its token.
  std::string Create();
  // Whether the token names a live session; a live one counts as used now.
  bool Touch(const std::string& token);
  void Remove(const std::string& token);
  // Ends every session (the password changed).
  void Clear();

 private:
  struct Entry {
    std::string digest;
    double lastUse;
  };
  const platform::Clock& clock_;
  std::mutex lock_;
  std::list<Entry> byUse_;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

// Failed logins per client address: after the n-th failure in a row the address must
// wait 2^(n-1) seconds (at most kMaxDelaySeconds) before its next attempt is even
// checked. An address is forgotten after a success or kForgetDays without a failure;
// the table holds at most kMaxAddresses, the longest quiet one giving way.
class TLoginThrottle {
 public:
  static constexpr double kMaxDelaySeconds = 60;
  static constexpr double kForgetDays = 1.0 / 24;  // one hour
  static constexpr size_t kMaxAddresses = 1024;

  explicit TLoginThrottle(const platform::Clock& clock) : clock_(clock) {}

  // Seconds the address must still wait; 0 when it may try now.
  double WaitSeconds(const std::string& address);
  void Failed(const std::string& address);
  void Succeeded(const std::string& address);
  size_t Size();

 private:
  struct Entry {
    int failures = 0;
    double lastFailure = 0;  // days
  };
  void Forget(double now);
  const platform::Clock& clock_;
  std::mutex lock_;
  std::unordered_map<std::string, Entry> entries_;
};
