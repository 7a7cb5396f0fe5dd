/*
 * Turns parameter dictionaries into URL query strings and assembles full addresses. Nested
 * dictionaries and arrays are flattened into key/value pairs using bracket notation. Each side of
 * a pair is converted to plain text, then percent-escaped, and the pairs are joined with "&".
 * QVURLSerializer puts protocol, host, optional path and attributes together into one address.
 */
#include "Ombrel/Classes/Business/NetworkManager/QVURLSerializer.h"

#include <cmath>

#include "QVBase/NumberText.h"

// Letters, digits and - . _ ~ / ? pass through unchanged. Every other byte, including each byte of
// a multi-byte UTF-8 character, becomes % followed by two uppercase hex digits, e.g. a space
// becomes "%20" and "&" becomes "%26".
std::string AFPercentEscapedStringFromString(const std::string& string) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string escaped;
  escaped.reserve(string.size());
  for (unsigned char c : string) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '.' || c == '_' || c == '~' || c == '/' || c == '?';
    if (allowed) {
      escaped += char(c);
    } else {
      escaped += '%';
      // High four bits first, then low four bits.
      escaped += kHex[c >> 4];
      escaped += kHex[c & 15];
    }
  }
  return escaped;
}

// Booleans become "1" or "0". A whole, finite real below 1e15 in magnitude is printed as an
// integer, e.g. 3.0 gives "3". Any other real, e.g. 2.5, goes through generalText with 15
// significant digits.
std::string AFPlainDescription(const qv::Value& value) {
  switch (value.type()) {
    case qv::Value::Type::String:
      return *value.string();
    case qv::Value::Type::Bool:
      return value.asBool() ? "1" : "0";
    case qv::Value::Type::Integer:
      return std::to_string(value.asInt());
    case qv::Value::Type::Real: {
      const double d = value.asDouble();
      if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) return std::to_string(int64_t(d));
      return qv::generalText(d, 15);
    }
    default:
      return value.description();
  }
}

std::string AFQueryStringPair::URLEncodedStringValue() const {
  const std::string field = AFPercentEscapedStringFromString(AFPlainDescription(field_));
  // A null value yields the escaped field alone, with no "=".
  if (value_.isNull()) return field;
  return field + "=" + AFPercentEscapedStringFromString(AFPlainDescription(value_));
}

// Recursive. Under a null key, {a:{b:1}, c:[x,y]} gives a[b]=1, c[]=x, c[]=y, with dictionary keys
// taken in map order. An empty dictionary or array contributes no pair at all.
std::vector<AFQueryStringPair> AFQueryStringPairsFromKeyAndValue(const qv::Value& key, const qv::Value& value) {
  std::vector<AFQueryStringPair> pairs;
  if (const qv::Dictionary* dictionary = value.dictionary()) {
    // std::map keeps its keys in ascending order already.
    for (const auto& [nestedKey, nestedValue] : *dictionary) {
      qv::Value field =
          key.isNull() ? qv::Value(nestedKey) : qv::Value(AFPlainDescription(key) + "[" + nestedKey + "]");
      auto nested = AFQueryStringPairsFromKeyAndValue(field, nestedValue);
      pairs.insert(pairs.end(), nested.begin(), nested.end());
    }
  } else if (const qv::Array* array = value.array()) {
    const qv::Value field(AFPlainDescription(key) + "[]");
    for (const auto& element : *array) {
      auto nested = AFQueryStringPairsFromKeyAndValue(field, element);
      pairs.insert(pairs.end(), nested.begin(), nested.end());
    }
  } else {
    pairs.emplace_back(key, value);
  }
  return pairs;
}

std::vector<AFQueryStringPair> AFQueryStringPairsFromDictionary(const qv::Dictionary& dictionary) {
  // The null top-level key makes first-level keys appear without brackets.
  return AFQueryStringPairsFromKeyAndValue(qv::Value(), qv::Value(dictionary));
}

std::string AFQueryStringFromParameters(const qv::Dictionary& parameters) {
  std::string query;
  for (const auto& pair : AFQueryStringPairsFromDictionary(parameters)) {
    if (!query.empty()) query += '&';
    query += pair.URLEncodedStringValue();
  }
  return query;
}

std::optional<std::string> QVURLSerializer::URLString(bool ignoreStaticAttributes) const {
  if (protocolName_.empty() && hostName_.empty()) return std::nullopt;
  qv::Dictionary parameters = attributes_;
  if (!ignoreStaticAttributes)
    for (const auto& [key, value] : staticAttributesDic()) parameters[key] = value;
  const std::string query = AFQueryStringFromParameters(parameters);
  std::string address = protocolName_ + "://" + hostName_;
  if (path_) address += "/" + *path_;
  if (!query.empty()) address += "?" + query;
  return address;
}
