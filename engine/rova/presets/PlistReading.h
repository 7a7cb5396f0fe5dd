/*
 * Reads an XML property list from a file into a tree held by a shared pointer, then offers small
 * accessors over its nodes: a dictionary lookup, a string, a number, the items of an array and the
 * key and value pairs of a dictionary. Each accessor first checks that the node is present and of
 * the expected type, and otherwise returns an empty result or a fallback. Because of that, lookups
 * can be chained from the root without checks in between. The nodes handed out belong to the
 * root's tree, so the root Plist must outlive them.
 */
#pragma once
// Internal: the few property-list readers (libplist underneath) that preset application needs;
// also used by tests that look into the shipped preset files.
#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "QVBase/NumberText.h"

namespace rova::presets {

// A parsed property list, freed with its owner.
using Plist = std::shared_ptr<std::remove_pointer_t<plist_t>>;

// An empty or unreadable file gives empty text, so parsing is skipped and the returned Plist holds
// null, which every accessor below treats as missing.
inline Plist readPlist(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  plist_t root = nullptr;
  qv::CNumbersOnThisThread cNumbers;  // libplist reads <real> with strtod: not with the user's decimal comma
  if (!text.empty()) plist_from_xml(text.data(), uint32_t(text.size()), &root);
  // The deleter skips null, since an empty file still yields a Plist around a null root.
  return Plist(root, [](plist_t p) {
    if (p) plist_free(p);
  });
}

inline plist_t get(plist_t dict, const char* key) {
  return dict && plist_get_node_type(dict) == PLIST_DICT ? plist_dict_get_item(dict, key) : nullptr;
}
inline std::string text(plist_t node) {
  if (!node || plist_get_node_type(node) != PLIST_STRING) return {};
  char* s = nullptr;
  plist_get_string_val(node, &s);
  std::string out = s ? s : "";
  free(s);
  return out;
}
inline double number(plist_t node, double fallback = 0) {
  if (!node) return fallback;
  switch (plist_get_node_type(node)) {
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return d;
    }
    case PLIST_UINT: {
      uint64_t u = 0;
      plist_get_uint_val(node, &u);
      // The stored unsigned value is taken as signed before conversion, so a negative integer in
      // the file comes back negative rather than near 2^64.
      return double(int64_t(u));
    }
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      // True gives 1 and false 0, so a flag can be read as a number.
      return b;
    }
    default:
      return fallback;
  }
}
inline std::vector<plist_t> items(plist_t array) {
  std::vector<plist_t> out;
  if (array && plist_get_node_type(array) == PLIST_ARRAY)
    for (uint32_t i = 0; i < plist_array_get_size(array); ++i) out.push_back(plist_array_get_item(array, i));
  return out;
}
inline std::vector<std::pair<std::string, plist_t>> entries(plist_t dict) {
  std::vector<std::pair<std::string, plist_t>> out;
  if (!dict || plist_get_node_type(dict) != PLIST_DICT) return out;
  plist_dict_iter it = nullptr;
  plist_dict_new_iter(dict, &it);
  for (;;) {
    char* key = nullptr;
    plist_t value = nullptr;
    // Iteration ends when a null key comes back; each key is a fresh copy, freed once it has been
    // copied into the pair.
    plist_dict_next_item(dict, it, &key, &value);
    if (!key) break;
    out.emplace_back(key, value);
    free(key);
  }
  free(it);
  return out;
}

}  // namespace rova::presets
