// The site's own decoding of request targets and form bodies. The HTTP library decodes
// too, but by other rules ("+" in a path, bad percent pairs); pages and the access rule
// depend on exactly these, so they are applied to the raw target here.
#include "web/WebRequest.h"

#include "common/UnitMisc.h"

// A "%" always takes the (up to) two characters after it with it, readable or not.
std::string DecodeUrlText(const std::string& text) { return PercentDecode(text, TBadPercent::Drop); }

std::string DecodeRequestPath(const std::string& target) {
  return DecodeUrlText(target.substr(0, target.find('?')));
}

std::vector<std::pair<std::string, std::string>> DecodeParams(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> params;
  size_t start = 0;
  while (start <= text.size()) {
    size_t amp = text.find('&', start);
    if (amp == std::string::npos) amp = text.size();
    // The piece is decoded as a whole and only then split at its first "=", so an
    // encoded "=" in a name ends the name.
    std::string piece = DecodeUrlText(text.substr(start, amp - start));
    if (!piece.empty()) {
      size_t eq = piece.find('=');
      if (eq == std::string::npos)
        params.emplace_back(piece, "");
      else
        params.emplace_back(piece.substr(0, eq), piece.substr(eq + 1));
    }
    start = amp + 1;
  }
  return params;
}

std::string TWebRequest::Param(const std::string& name) const {
  for (const auto& [key, value] : Params)
    if (SameText(key, name)) return value;
  return "";
}

bool TWebRequest::HasParam(const std::string& name) const {
  for (const auto& param : Params)
    if (SameText(param.first, name)) return true;
  return false;
}
