// Writing JSON the way Go's encoding/json writes it.
#include <fmt/format.h>

#include <cmath>

#include "core/base/json.h"
#include "core/base/text.h"

namespace base {
namespace {

void EncodeString(std::string& out, std::string_view s, bool escape_html) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      switch (b) {
        case '"':
          out.append("\\\"");
          break;
        case '\\':
          out.append("\\\\");
          break;
        case '\b':
          out.append("\\b");
          break;
        case '\f':
          out.append("\\f");
          break;
        case '\n':
          out.append("\\n");
          break;
        case '\r':
          out.append("\\r");
          break;
        case '\t':
          out.append("\\t");
          break;
        default:
          if (b < 0x20 || (escape_html && (b == '<' || b == '>' || b == '&'))) {
            out.append("\\u00").push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 15]);
          } else {
            out.push_back(static_cast<char>(b));
          }
      }
      ++i;
      continue;
    }
    DecodedRune d = DecodeRune(s, i);
    if (d.rune == kRuneError && d.size == 1) {
      out.append("\\ufffd");
    } else if (d.rune == 0x2028 || d.rune == 0x2029) {
      out.append(d.rune == 0x2028 ? "\\u2028" : "\\u2029");
    } else {
      out.append(s.substr(i, static_cast<size_t>(d.size)));
    }
    i += static_cast<size_t>(d.size);
  }
  out.push_back('"');
}

void NewLine(std::string& out, const EncodeOptions& o, int depth) {
  out.push_back('\n');
  out.append(o.prefix);
  for (int k = 0; k < depth; ++k) out.append(o.indent);
}

void Encode(std::string& out, const json::value& v, const EncodeOptions& o, int depth) {
  bool pretty = !o.indent.empty() || !o.prefix.empty();
  switch (v.kind()) {
    case json::kind::null:
      out.append("null");
      break;
    case json::kind::bool_:
      out.append(v.get_bool() ? "true" : "false");
      break;
    case json::kind::int64:
      out.append(std::to_string(v.get_int64()));
      break;
    case json::kind::uint64:
      out.append(std::to_string(v.get_uint64()));
      break;
    case json::kind::double_: {
      double d = v.get_double();
      out.append(std::isfinite(d) ? fmt::format("{}", d) : "null");
      break;
    }
    case json::kind::string:
      EncodeString(out, v.get_string(), o.escape_html);
      break;
    case json::kind::array: {
      const json::array& a = v.get_array();
      out.push_back('[');
      for (size_t i = 0; i < a.size(); ++i) {
        if (i) out.push_back(',');
        if (pretty) NewLine(out, o, depth + 1);
        Encode(out, a[i], o, depth + 1);
      }
      if (pretty && !a.empty()) NewLine(out, o, depth);
      out.push_back(']');
      break;
    }
    case json::kind::object: {
      const json::object& obj = v.get_object();
      out.push_back('{');
      bool first = true;
      for (const auto& kv : obj) {
        if (!first) out.push_back(',');
        first = false;
        if (pretty) NewLine(out, o, depth + 1);
        EncodeString(out, kv.key(), o.escape_html);
        out.append(pretty ? ": " : ":");
        Encode(out, kv.value(), o, depth + 1);
      }
      if (pretty && !obj.empty()) NewLine(out, o, depth);
      out.push_back('}');
      break;
    }
  }
}

}  // namespace

std::string NumberText(const json::value& v) {
  switch (v.kind()) {
    case json::kind::int64:
      return std::to_string(v.get_int64());
    case json::kind::uint64:
      return std::to_string(v.get_uint64());
    case json::kind::double_:
      return fmt::format("{}", v.get_double());
    default:
      return {};
  }
}

std::string EncodeJSON(const json::value& value, const EncodeOptions& options) {
  std::string out;
  Encode(out, value, options, 0);
  return out;
}

}  // namespace base
