/*
 * Compares two tokens by variant index first and payload second, sending dictionaries through a
 * comparison that ignores entry order.
 */
#include "parser/ps_token.hpp"

#include <algorithm>

namespace quarnel {

namespace {

// Dictionaries compare as maps: same keys, equal values, whatever the entry order.
bool dicts_equal(const PSTokenDict& a, const PSTokenDict& b) {
  if (a.size() != b.size()) return false;
  // Sorting pointers leaves both dictionaries untouched and copies no entry.
  std::vector<const PSTokenDict::value_type*> sa, sb;
  sa.reserve(a.size());
  sb.reserve(b.size());
  for (const auto& e : a) sa.push_back(&e);
  for (const auto& e : b) sb.push_back(&e);
  auto by_key = [](auto* x, auto* y) { return x->first < y->first; };
  std::sort(sa.begin(), sa.end(), by_key);
  std::sort(sb.begin(), sb.end(), by_key);
  for (std::size_t i = 0; i < sa.size(); ++i) {
    if (sa[i]->first != sb[i]->first || !(sa[i]->second == sb[i]->second)) return false;
  }
  return true;
}

}  // namespace

bool operator==(const PSToken& a, const PSToken& b) {
  if (a.v_.index() != b.v_.index()) return false;
  // The index check above guarantees that b holds a dictionary too. Dictionaries nested in arrays
  // come back through this operator.
  if (auto* da = a.if_dict()) return dicts_equal(*da, *b.if_dict());
  return a.v_ == b.v_;
}

}  // namespace quarnel
