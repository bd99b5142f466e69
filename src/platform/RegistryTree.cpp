// Registry content and the REGEDIT4 text form.
#include "platform/RegistryTree.h"

#include <cstdio>

#include "common/Exceptions.h"

namespace platform {
namespace {

// Every key in the file lies below this root; it is written on each key line and stripped by
// ParseKey.
constexpr const char* kRoot = "HKEY_LOCAL_MACHINE";

// Folds ASCII letters only; case-insensitive key and value lookups rely on it, as every map key is
// stored in this form.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// A string that fits between double quotes on one line; anything with a control
// character goes out as hex(1) so that a value can never break the file's lines.
bool NeedsHex(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// Escapes only backslash and double quote, the two characters ParseQuoted treats specially, so its
// output reads back to the same text.
std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + '"';
}

// Lowercase hex bytes each followed by a comma, then a closing "00": "a\n" gives "61,0a,00". buf
// holds "ff," and its terminator.
std::string HexBytes(const std::string& s) {
  std::string out;
  char buf[4];
  for (unsigned char c : s) {
    std::snprintf(buf, sizeof buf, "%02x,", c);
    out += buf;
  }
  return out + "00";
}

// Reads REGEDIT4 text one logical line at a time into a RegistryTree; every error goes through
// Fail, which throws naming the file and the line where the logical line began. text_ and file_
// are references, so the parser must not outlive the strings it was given.
class Parser {
 public:
  Parser(const std::string& text, const std::string& file) : text_(text), file_(file) {}

  // Blank lines and lines starting with ';' are skipped anywhere; the first other line must be
  // exactly "REGEDIT4".
  RegistryTree Run() {
    RegistryTree tree;
    // Only a flag that some key line has come before; it points to keyPath, which each key line
    // overwrites.
    std::string* currentKey = nullptr;
    std::string keyPath;
    bool header = false;
    std::string line;
    while (NextLine(line)) {
      size_t first = line.find_first_not_of(" \t");
      if (first == std::string::npos) continue;
      line.erase(0, first);
      if (line[0] == ';') continue;
      if (!header) {
        if (line != "REGEDIT4") Fail("the file does not begin with \"REGEDIT4\"");
        header = true;
        continue;
      }
      if (line[0] == '[') {
        keyPath = ParseKey(line);
        tree.CreateKey(keyPath);
        currentKey = &keyPath;
        continue;
      }
      if (!currentKey) Fail("a value before the first key");
      auto [name, value] = ParseValue(line);
      // WriteValues fails only for a missing key; a key line of just "[HKEY_LOCAL_MACHINE]" yields
      // path "", for which CreateKey adds nothing, so values under it end here.
      if (!tree.WriteValues(*currentKey, {{name, value}}))
        Fail("values directly below " + std::string(kRoot));
    }
    return tree;
  }

 private:
  // One physical line without its line break; lineNo_ counts it.
  bool ReadPhysical(std::string& out) {
    if (pos_ >= text_.size()) return false;
    size_t end = text_.find('\n', pos_);
    if (end == std::string::npos) end = text_.size();
    out = text_.substr(pos_, end - pos_);
    // Moves past the '\n'; on the last line without one pos_ goes one past the end, which the size
    // check above still stops.
    pos_ = end + 1;
    ++lineNo_;
    // A UTF-8 byte-order mark is dropped from the first line only.
    if (lineNo_ == 1 && out.compare(0, 3, "\xEF\xBB\xBF") == 0) out.erase(0, 3);
    while (!out.empty() && (out.back() == '\r' || out.back() == ' ' || out.back() == '\t')) out.pop_back();
    return true;
  }

  // A logical line: hex data may continue on the next line after a trailing "\".
  bool NextLine(std::string& out) {
    if (!ReadPhysical(out)) return false;
    startLine_ = lineNo_;
    // Only lines with hex data may continue; a string value ending in a backslash stays one line.
    bool isHex = out.find("=hex") != std::string::npos;
    while (isHex && !out.empty() && out.back() == '\\') {
      out.pop_back();
      std::string more;
      if (!ReadPhysical(more)) Fail("hex data continued past the end of the file");
      size_t first = more.find_first_not_of(" \t");
      out += first == std::string::npos ? "" : more.substr(first);
    }
    return true;
  }

  [[noreturn]] void Fail(const std::string& why) const {
    throw ERegistryException("The registry file '" + file_ + "' is damaged at line " +
                             std::to_string(startLine_) + ": " + why);
  }

  std::string ParseKey(const std::string& line) {
    // Line starts with '[' (checked by Run) and must end with ']'.
    if (line.back() != ']') Fail("a key line without its closing \"]\"");
    std::string path = line.substr(1, line.size() - 2);
    if (!path.empty() && path[0] == '-') Fail("key deletions cannot be stored");
    std::string root = path.substr(0, path.find('\\'));
    if (Upper(root) != kRoot) Fail("keys must lie below " + std::string(kRoot));
    // "[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]" gives "SOFTWARE\\X"; the bare root gives "".
    return root.size() < path.size() ? path.substr(root.size() + 1) : "";
  }

  // A quoted text starting at s[i] == '"'; i ends after the closing quote.
  std::string ParseQuoted(const std::string& s, size_t& i) {
    std::string out;
    for (++i; i < s.size(); ++i) {
      char c = s[i];
      if (c == '"') {
        ++i;
        return out;
      }
      // A backslash takes the next character literally; a backslash as the last character falls
      // through to the error below.
      if (c == '\\') {
        if (++i >= s.size()) break;
        c = s[i];
      }
      out += c;
    }
    Fail("a text without its closing quote");
  }

  std::pair<std::string, RegistryValue> ParseValue(const std::string& line) {
    size_t i = 0;
    std::string name;
    // "@" names the default value, stored with an empty name.
    if (line[0] == '@') {
      i = 1;
    } else if (line[0] == '"') {
      name = ParseQuoted(line, i);
    } else {
      Fail("a line that is neither a key nor a value");
    }
    if (i >= line.size() || line[i] != '=') Fail("a value name without \"=\"");
    std::string data = line.substr(i + 1);
    if (!data.empty() && data[0] == '"') {
      size_t j = 0;
      std::string text = ParseQuoted(data, j);
      // Only blanks may follow the closing quote.
      if (data.find_first_not_of(" \t", j) != std::string::npos) Fail("text after a string value");
      return {name, text};
    }
    std::string lower = data;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Type prefixes compare without letter case; the text after them is taken from data in its own
    // case.
    if (lower.rfind("dword:", 0) == 0) return {name, ParseDword(data.substr(6))};
    if (lower.rfind("hex(1):", 0) == 0) return {name, ParseHexString(data.substr(7))};
    if (data == "-") Fail("value deletions cannot be stored");
    Fail("a value type other than a string or a 32-bit number");
  }

  uint32_t ParseDword(const std::string& hex) {
    // At most 8 digits, so v cannot overflow: "FFFFFFFF" is the largest accepted.
    if (hex.empty() || hex.size() > 8) Fail("a 32-bit number must have 1 to 8 hex digits");
    uint32_t v = 0;
    for (char c : hex) v = v * 16 + HexDigit(c);
    return v;
  }

  unsigned HexDigit(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    Fail("'" + std::string(1, c) + "' is not a hex digit");
  }

  // Comma-separated bytes of a zero-terminated text; the text ends at the first zero.
  std::string ParseHexString(const std::string& list) {
    std::string bytes;
    size_t i = 0;
    while (i < list.size()) {
      size_t comma = list.find(',', i);
      std::string item = list.substr(i, comma == std::string::npos ? std::string::npos : comma - i);
      size_t a = item.find_first_not_of(" \t"), b = item.find_last_not_of(" \t");
      item = a == std::string::npos ? "" : item.substr(a, b - a + 1);
      if (item.empty() || item.size() > 2) Fail("a byte must have 1 or 2 hex digits");
      unsigned v = 0;
      for (char c : item) v = v * 16 + HexDigit(c);
      bytes += static_cast<char>(v);
      if (comma == std::string::npos) break;
      i = comma + 1;
    }
    // Bytes after the first zero are dropped, matching how WriteValues cuts strings.
    size_t zero = bytes.find('\0');
    return zero == std::string::npos ? bytes : bytes.substr(0, zero);
  }

  const std::string& text_;
  const std::string& file_;
  size_t pos_ = 0;
  int lineNo_ = 0;
  int startLine_ = 0;
};

}  // namespace

// Drops empty segments, so leading, trailing and doubled backslashes vanish: "\\A\\\\B\\" becomes
// "A\\B"; an empty key stays "".
std::string RegistryTree::CleanPath(const std::string& key) {
  std::string out;
  size_t i = 0;
  while (i <= key.size()) {
    size_t sep = key.find('\\', i);
    if (sep == std::string::npos) sep = key.size();
    if (sep > i) {
      if (!out.empty()) out += '\\';
      out += key.substr(i, sep - i);
    }
    i = sep + 1;
  }
  return out;
}

// The empty path is the root, which always exists though it is never stored in keys_.
bool RegistryTree::KeyExists(const std::string& key) const {
  std::string clean = CleanPath(key);
  return clean.empty() || keys_.count(Upper(clean)) > 0;
}

// Adds every missing prefix: "A\\B\\C" adds "A", "A\\B" and "A\\B\\C". Each entry keeps the
// spelling it was first created with; true when anything was added.
bool RegistryTree::CreateKey(const std::string& key) {
  std::string clean = CleanPath(key);
  bool added = false;
  size_t i = 0;
  while (!clean.empty()) {
    size_t sep = clean.find('\\', i);
    std::string part = clean.substr(0, sep);
    std::string upper = Upper(part);
    if (!keys_.count(upper)) {
      keys_[upper].Path = part;
      added = true;
    }
    if (sep == std::string::npos) break;
    i = sep + 1;
  }
  return added;
}

bool RegistryTree::DeleteKey(const std::string& key) {
  std::string upper = Upper(CleanPath(key));
  // Deleting the root clears every key.
  if (upper.empty()) {
    bool any = !keys_.empty();
    keys_.clear();
    return any;
  }
  bool removed = false;
  for (auto it = keys_.begin(); it != keys_.end();) {
    const std::string& k = it->first;
    // The key itself or a descendant: "A\\B" removes "A\\B\\C" but not "A\\BC", thanks to the
    // backslash check.
    if (k == upper || (k.size() > upper.size() && k.compare(0, upper.size(), upper) == 0 &&
                       k[upper.size()] == '\\')) {
      it = keys_.erase(it);
      removed = true;
    } else {
      ++it;
    }
  }
  return removed;
}

std::optional<RegistryValue> RegistryTree::ReadValue(const std::string& key,
                                                      const std::string& name) const {
  auto k = keys_.find(Upper(CleanPath(key)));
  if (k == keys_.end()) return std::nullopt;
  // An empty name finds the default value.
  auto v = k->second.Values.find(Upper(name));
  if (v == k->second.Values.end()) return std::nullopt;
  return v->second.second;
}

bool RegistryTree::WriteValues(const std::string& key,
                               const std::vector<std::pair<std::string, RegistryValue>>& values) {
  auto k = keys_.find(Upper(CleanPath(key)));
  // A missing key writes none of the values and returns false.
  if (k == keys_.end()) return false;
  for (const auto& [name, value] : values) {
    auto& slot = k->second.Values[Upper(name)];
    // A new slot takes the name's spelling; a later write in another case keeps the first
    // spelling, and the default value's empty name stays empty so Format writes "@".
    if (slot.first.empty()) slot.first = name;
    slot.second = value;
    // A registry string ends at its first zero character, in memory as in the file.
    if (auto* s = std::get_if<std::string>(&slot.second); s && s->find('\0') != std::string::npos)
      s->erase(s->find('\0'));
  }
  return true;
}

bool RegistryTree::DeleteValue(const std::string& key, const std::string& name) {
  auto k = keys_.find(Upper(CleanPath(key)));
  // True only when a value was actually removed.
  return k != keys_.end() && k->second.Values.erase(Upper(name)) > 0;
}

// Writes each key as a "[HKEY_LOCAL_MACHINE\\Path]" block after a blank line, in keys_' iteration
// order, with each value on one line.
std::string RegistryTree::Format() const {
  std::string out = "REGEDIT4\n";
  char buf[16];
  for (const auto& [upper, key] : keys_) {
    out += "\n[" + std::string(kRoot) + "\\" + key.Path + "]\n";
    for (const auto& [uname, entry] : key.Values) {
      out += entry.first.empty() ? std::string("@") : Quote(entry.first);
      out += '=';
      if (const auto* n = std::get_if<uint32_t>(&entry.second)) {
        // 42 gives "dword:0000002a"; buf holds the 15 characters and the terminator.
        std::snprintf(buf, sizeof buf, "dword:%08x", *n);
        out += buf;
      } else {
        const auto& s = std::get<std::string>(entry.second);
        // Strings with control characters go out as hex(1), the others quoted; the parser reads
        // both back to the same text.
        out += NeedsHex(s) ? "hex(1):" + HexBytes(s) : Quote(s);
      }
      out += '\n';
    }
  }
  return out;
}

RegistryTree RegistryTree::Parse(const std::string& text, const std::string& fileName) {
  return Parser(text, fileName).Run();
}

}  // namespace platform
