#include "base/chromosome.h"

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equals_upper(std::string_view text, std::string_view upper_name) {
  if (text.size() != upper_name.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (upper(text[i]) != upper_name[i]) return false;
  }
  return true;
}

// 1 to `highest` (leading zeros allowed: 01 is 1; a fraction of zeros, as
// pandas writes a column of reals: 1.0 is 1), or 0 for anything else.
std::int32_t numbered(std::string_view name, std::int32_t highest) {
  const std::size_t point = name.find('.');
  if (point != std::string_view::npos && point > 0 && point + 1 < name.size() &&
      name.find_first_not_of('0', point + 1) == std::string_view::npos) {
    name = name.substr(0, point);
  }
  while (name.size() > 1 && name[0] == '0') name.remove_prefix(1);
  if (name.empty() || name.size() > 2) return 0;
  std::int32_t value = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value <= highest ? value : 0;
}

}  // namespace

std::int32_t Chromosomes::code(std::string_view name, Numbering numbering) {
  if (name.size() > 3 && equals_upper(name.substr(0, 3), "CHR")) name.remove_prefix(3);
  if (numbering == Numbering::plink) {
    // PLINK's codes: 25 is XY, the pseudo-autosomal stretches of X in X's
    // coordinates, and 26 is MT.
    const std::int32_t n = numbered(name, kMT + 1);
    if (n == kMT || equals_upper(name, "XY")) return kX;
    if (n == kMT + 1) return kMT;
    if (n != 0) return n;
  } else if (const std::int32_t n = numbered(name, kMT)) {
    return n;
  }
  if (equals_upper(name, "X")) return kX;
  if (equals_upper(name, "Y")) return kY;
  if (equals_upper(name, "MT") || equals_upper(name, "M")) return kMT;
  std::lock_guard<std::mutex> lock(mutex_);
  const auto [it, added] = codes_.emplace(std::string(name), 0);
  if (added) {
    it->second = kFirstOther + static_cast<std::int32_t>(names_.size());
    names_.push_back(std::make_unique<std::string>(name));
  }
  return it->second;
}

std::string Chromosomes::name(std::int32_t code) const {
  if (code == kNone) return "0";
  if (code < kX) return std::to_string(code);
  if (code == kX) return "X";
  if (code == kY) return "Y";
  if (code == kMT) return "MT";
  std::lock_guard<std::mutex> lock(mutex_);
  return *names_[static_cast<std::size_t>(code - kFirstOther)];
}

int Chromosomes::compare_other(std::int32_t a, std::int32_t b) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return names_[static_cast<std::size_t>(a - kFirstOther)]->compare(*names_[static_cast<std::size_t>(b - kFirstOther)]);
}
