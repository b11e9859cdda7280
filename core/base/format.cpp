#include "core/base/format.h"

#include <fmt/format.h>

#include "core/base/text.h"

namespace base::format_detail {
namespace {

struct Spec {
  bool minus = false, plus = false, zero = false, space = false, sharp = false;
  int width = -1;
  int precision = -1;
};

void Pad(std::string& out, std::string_view body, const Spec& spec, bool numeric) {
  int len = static_cast<int>(RuneCount(body));
  if (spec.width <= len) {
    out.append(body);
    return;
  }
  size_t fill = static_cast<size_t>(spec.width - len);
  if (spec.minus) {
    out.append(body);
    out.append(fill, ' ');
  } else if (spec.zero && numeric) {
    size_t sign = (!body.empty() && (body[0] == '-' || body[0] == '+')) ? 1 : 0;
    out.append(body.substr(0, sign));
    out.append(fill, '0');
    out.append(body.substr(sign));
  } else {
    out.append(fill, ' ');
    out.append(body);
  }
}

std::string IntText(const Arg& a, const Spec& spec) {
  std::string s = a.kind == Arg::Kind::kUint ? std::to_string(a.u) : std::to_string(a.i);
  if (spec.plus && a.kind != Arg::Kind::kUint && a.i >= 0) s.insert(s.begin(), '+');
  return s;
}

std::string BadVerb(char verb, const Arg& a) {
  std::string kind;
  switch (a.kind) {
    case Arg::Kind::kString:
      kind = "string=" + a.text;
      break;
    case Arg::Kind::kInt:
      kind = "int=" + std::to_string(a.i);
      break;
    case Arg::Kind::kUint:
      kind = "uint=" + std::to_string(a.u);
      break;
    case Arg::Kind::kBool:
      kind = a.i ? "bool=true" : "bool=false";
      break;
    case Arg::Kind::kDouble:
      kind = "float64=" + fmt::format("{}", a.d);
      break;
    case Arg::Kind::kError:
      kind = "error=" + a.text;
      break;
  }
  return std::string("%!") + verb + "(" + kind + ")";
}

std::string PlainText(const Arg& a) {
  switch (a.kind) {
    case Arg::Kind::kString:
    case Arg::Kind::kError:
      return a.text;
    case Arg::Kind::kInt:
      return std::to_string(a.i);
    case Arg::Kind::kUint:
      return std::to_string(a.u);
    case Arg::Kind::kBool:
      return a.i ? "true" : "false";
    case Arg::Kind::kDouble:
      return fmt::format("{}", a.d);
  }
  return {};
}

}  // namespace

std::string Format(std::string_view f, const std::vector<Arg>& args, std::vector<Error>* wrapped) {
  std::string out;
  out.reserve(f.size() + 16 * args.size());
  size_t next = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    char c = f[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    if (++i >= f.size()) {
      out.append("%!(NOVERB)");
      break;
    }
    Spec spec;
    for (; i < f.size(); ++i) {
      char flag = f[i];
      if (flag == '-')
        spec.minus = true;
      else if (flag == '+')
        spec.plus = true;
      else if (flag == '0')
        spec.zero = true;
      else if (flag == ' ')
        spec.space = true;
      else if (flag == '#')
        spec.sharp = true;
      else
        break;
    }
    while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
      spec.width = (spec.width < 0 ? 0 : spec.width) * 10 + (f[i] - '0');
      ++i;
    }
    if (i < f.size() && f[i] == '.') {
      ++i;
      spec.precision = 0;
      while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
        spec.precision = spec.precision * 10 + (f[i] - '0');
        ++i;
      }
    }
    if (i >= f.size()) {
      out.append("%!(NOVERB)");
      break;
    }
    char verb = f[i];
    if (verb == '%') {
      out.push_back('%');
      continue;
    }
    if (next >= args.size()) {
      out.append("%!").push_back(verb);
      out.append("(MISSING)");
      continue;
    }
    const Arg& a = args[next++];
    switch (verb) {
      case 'w':
        if (a.kind == Arg::Kind::kError && wrapped) wrapped->push_back(*a.error);
        if (a.kind != Arg::Kind::kError) {
          out.append(BadVerb('w', a));
          break;
        }
        Pad(out, a.text, spec, false);
        break;
      case 's':
      case 'v': {
        std::string text = PlainText(a);
        if (spec.precision >= 0) text = std::string(TruncateRunes(text, static_cast<size_t>(spec.precision)));
        Pad(out, text, spec, a.kind == Arg::Kind::kInt || a.kind == Arg::Kind::kUint);
        break;
      }
      case 'q':
        if (a.kind == Arg::Kind::kInt || a.kind == Arg::Kind::kUint) {
          std::string ch;
          AppendRune(ch, static_cast<char32_t>(a.kind == Arg::Kind::kInt ? a.i : static_cast<int64_t>(a.u)));
          std::string q = Quote(ch);
          Pad(out, "'" + q.substr(1, q.size() - 2) + "'", spec, false);
        } else {
          std::string text = PlainText(a);
          if (spec.precision >= 0) text = std::string(TruncateRunes(text, static_cast<size_t>(spec.precision)));
          Pad(out, Quote(text), spec, false);
        }
        break;
      case 'd':
        if (a.kind != Arg::Kind::kInt && a.kind != Arg::Kind::kUint) {
          out.append(BadVerb('d', a));
          break;
        }
        Pad(out, IntText(a, spec), spec, true);
        break;
      case 'c': {
        if (a.kind != Arg::Kind::kInt && a.kind != Arg::Kind::kUint) {
          out.append(BadVerb('c', a));
          break;
        }
        std::string ch;
        AppendRune(ch, static_cast<char32_t>(a.kind == Arg::Kind::kInt ? a.i : static_cast<int64_t>(a.u)));
        Pad(out, ch, spec, false);
        break;
      }
      case 'x':
      case 'X': {
        std::string body;
        if (a.kind == Arg::Kind::kInt) {
          body = verb == 'x' ? fmt::format("{:x}", a.i) : fmt::format("{:X}", a.i);
        } else if (a.kind == Arg::Kind::kUint) {
          body = verb == 'x' ? fmt::format("{:x}", a.u) : fmt::format("{:X}", a.u);
        } else if (a.kind == Arg::Kind::kString) {
          for (unsigned char b : a.text) body += verb == 'x' ? fmt::format("{:02x}", b) : fmt::format("{:02X}", b);
        } else {
          out.append(BadVerb(verb, a));
          break;
        }
        Pad(out, body, spec, true);
        break;
      }
      case 't':
        if (a.kind != Arg::Kind::kBool) {
          out.append(BadVerb('t', a));
          break;
        }
        Pad(out, a.i ? "true" : "false", spec, false);
        break;
      case 'f':
        if (a.kind != Arg::Kind::kDouble) {
          out.append(BadVerb('f', a));
          break;
        }
        Pad(out, fmt::format("{:.{}f}", a.d, spec.precision < 0 ? 6 : spec.precision), spec, true);
        break;
      default:
        out.append(BadVerb(verb, a));
    }
  }
  if (next < args.size()) {
    out.append("%!(EXTRA ");
    for (size_t k = next; k < args.size(); ++k) {
      if (k > next) out.append(", ");
      out.append(PlainText(args[k]));
    }
    out.append(")");
  }
  return out;
}

}  // namespace base::format_detail
