// JSON values compared with their types all the way down: the library's ==
// calls 1 and 1u equal, but a credit of -1 must not pass as unsigned. For
// the checks that hold the quick JSON paths to the library's results.
#pragma once

#include "rpc/RpcTypes.h"

namespace korvid::test {

inline bool SameJson(const rpc::TJson& a, const rpc::TJson& b) {
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
      if (ia.key() != ib.key() || !SameJson(*ia, *ib)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!SameJson(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace korvid::test
