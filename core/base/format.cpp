/*
 * Walks a Go-like format string once, copying plain bytes and replacing each verb with the text of
 * the next argument. ParseSpec reads flags, width and precision, VerbFor picks the function for
 * the verb, and that function builds the text and passes it through Pad. A mismatched, missing or
 * surplus argument leaves a "%!" marker in the output, so a wrong call still yields a readable
 * message. Nothing is kept between calls; besides the text, the only result is the list of Errors
 * that %w adds to wrapped.
 */
#include "core/base/format.h"

#include <fmt/format.h>

#include "core/base/text.h"

namespace base::format_detail {
namespace {

struct Spec {
  bool minus = false, plus = false, zero = false, space = false, sharp = false;
  // -1 means not given. Such a width is below any length, so Pad adds nothing; such a precision
  // keeps the whole text, while 0 cuts it to nothing.
  int width = -1;
  int precision = -1;
};

void Pad(std::string& out, std::string_view body, const Spec& spec, bool numeric) {
  // Width counts characters, not bytes: "ҚАЗ" is six bytes but three characters, so "%5s" adds two
  // spaces.
  int len = static_cast<int>(RuneCount(body));
  if (spec.width <= len) {
    out.append(body);
    return;
  }
  size_t fill = static_cast<size_t>(spec.width - len);
  // Tested before zero, so "-" wins when both are given: "%-05d" of 7 gives "7" and four spaces.
  if (spec.minus) {
    out.append(body);
    out.append(fill, ' ');
  } else if (spec.zero && numeric) {
    // Zeros go after the sign. For -42 in width 5 the fill is 2, so "-", "00" and "42" make
    // "-0042".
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
  // An unsigned value lives in u, so i says nothing about it and it gets no "+". Signed zero does:
  // "+0".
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
      // fmt's "{}" gives the shortest text that reads back as the same double, so 1.5 stays "1.5".
      return fmt::format("{}", a.d);
  }
  return {};
}

bool IsInteger(const Arg& a) { return a.kind == Arg::Kind::kInt || a.kind == Arg::Kind::kUint; }

char32_t RuneOf(const Arg& a) {
  return static_cast<char32_t>(a.kind == Arg::Kind::kInt ? a.i : static_cast<int64_t>(a.u));
}

// The text cut to the precision, counted in characters.
std::string Truncated(std::string text, const Spec& spec) {
  if (spec.precision >= 0) text = std::string(TruncateRunes(text, static_cast<size_t>(spec.precision)));
  return text;
}

// Each verb appends its argument's text; a verb that does not fit the argument's kind writes
// Go's "%!verb(kind=value)".
using VerbFunc = void (*)(std::string& out, char verb, const Arg& a, const Spec& spec, std::vector<Error>* wrapped);

// %w: an Error's text; Errorf keeps the Error as a cause.
void FormatWrap(std::string& out, char verb, const Arg& a, const Spec& spec, std::vector<Error>* wrapped) {
  if (a.kind != Arg::Kind::kError) {
    out.append(BadVerb(verb, a));
    return;
  }
  // Stores a copy, because a.error points at the caller's own argument. Sprintf passes null for
  // wrapped and gets the text alone.
  if (wrapped) wrapped->push_back(*a.error);
  Pad(out, a.text, spec, false);
}

// %s and %v: the plain text of any argument.
void FormatPlain(std::string& out, char, const Arg& a, const Spec& spec, std::vector<Error>*) {
  // Only integers count as numeric here, so "%05v" pads 42 with zeros, but a string or a double
  // with spaces.
  Pad(out, Truncated(PlainText(a), spec), spec, IsInteger(a));
}

// %q: a double-quoted Go string, or a single-quoted character for an integer.
void FormatQuoted(std::string& out, char, const Arg& a, const Spec& spec, std::vector<Error>*) {
  if (IsInteger(a)) {
    std::string ch;
    AppendRune(ch, RuneOf(a));
    // Quote does the escaping and adds double quotes; the first and last characters are then
    // dropped in favour of single quotes.
    std::string q = Quote(ch);
    Pad(out, "'" + q.substr(1, q.size() - 2) + "'", spec, false);
    return;
  }
  // The cut comes before the quoting, so precision counts characters of the original and the
  // closing quote survives: "%.2q" of abc gives "ab" in quotes.
  Pad(out, Quote(Truncated(PlainText(a), spec)), spec, false);
}

// %d: a decimal integer, "+" on request.
void FormatDecimal(std::string& out, char verb, const Arg& a, const Spec& spec, std::vector<Error>*) {
  if (!IsInteger(a)) {
    out.append(BadVerb(verb, a));
    return;
  }
  Pad(out, IntText(a, spec), spec, true);
}

// %c: the character of an integer code point.
void FormatChar(std::string& out, char verb, const Arg& a, const Spec& spec, std::vector<Error>*) {
  if (!IsInteger(a)) {
    out.append(BadVerb(verb, a));
    return;
  }
  std::string ch;
  AppendRune(ch, RuneOf(a));
  Pad(out, ch, spec, false);
}

// %x and %X: an integer in hexadecimal, or a string's bytes two digits each.
void FormatHex(std::string& out, char verb, const Arg& a, const Spec& spec, std::vector<Error>*) {
  bool lower = verb == 'x';
  std::string body;
  if (a.kind == Arg::Kind::kInt) {
    // A negative value prints as a sign and its magnitude: -255 gives "-ff".
    body = lower ? fmt::format("{:x}", a.i) : fmt::format("{:X}", a.i);
  } else if (a.kind == Arg::Kind::kUint) {
    body = lower ? fmt::format("{:x}", a.u) : fmt::format("{:X}", a.u);
  } else if (a.kind == Arg::Kind::kString) {
    // The bytes are read as unsigned, since 0xab in a signed char would be negative. Two digits
    // each keep 0x01 as "01".
    for (unsigned char b : a.text) body += lower ? fmt::format("{:02x}", b) : fmt::format("{:02X}", b);
  } else {
    out.append(BadVerb(verb, a));
    return;
  }
  Pad(out, body, spec, true);
}

// %t: true or false.
void FormatBool(std::string& out, char verb, const Arg& a, const Spec& spec, std::vector<Error>*) {
  if (a.kind != Arg::Kind::kBool) {
    out.append(BadVerb(verb, a));
    return;
  }
  Pad(out, a.i ? "true" : "false", spec, false);
}

// %f: fixed-point, six decimals unless a precision is given.
void FormatFixed(std::string& out, char verb, const Arg& a, const Spec& spec, std::vector<Error>*) {
  if (a.kind != Arg::Kind::kDouble) {
    out.append(BadVerb(verb, a));
    return;
  }
  // The inner braces take the precision from the next argument, so "%.2f" of 3.14159 gives "3.14".
  Pad(out, fmt::format("{:.{}f}", a.d, spec.precision < 0 ? 6 : spec.precision), spec, true);
}

void FormatUnknown(std::string& out, char verb, const Arg& a, const Spec&, std::vector<Error>*) {
  out.append(BadVerb(verb, a));
}

// Unknown verbs get a function too, so Format can call the result without a null check.
VerbFunc VerbFor(char verb) {
  switch (verb) {
    case 'w':
      return FormatWrap;
    case 's':
    case 'v':
      return FormatPlain;
    case 'q':
      return FormatQuoted;
    case 'd':
      return FormatDecimal;
    case 'c':
      return FormatChar;
    case 'x':
    case 'X':
      return FormatHex;
    case 't':
      return FormatBool;
    case 'f':
      return FormatFixed;
    default:
      return FormatUnknown;
  }
}

// Reads flags, width and precision from f at i; leaves i on the verb (or at the end).
Spec ParseSpec(std::string_view f, size_t& i) {
  Spec spec;
  // Flags may come in any order. A leading 0 is taken here as a flag, so "05" means zero padding
  // with width 5.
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
    // The first digit replaces the -1, and later ones shift it: "12" goes from 1 to 12.
    spec.width = (spec.width < 0 ? 0 : spec.width) * 10 + (f[i] - '0');
    ++i;
  }
  if (i < f.size() && f[i] == '.') {
    ++i;
    // A dot with no digits after it means precision 0, as in Go.
    spec.precision = 0;
    while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
      spec.precision = spec.precision * 10 + (f[i] - '0');
      ++i;
    }
  }
  return spec;
}

// Arguments left over after the last verb.
void AppendExtra(std::string& out, const std::vector<Arg>& args, size_t next) {
  if (next >= args.size()) return;
  out.append("%!(EXTRA ");
  for (size_t k = next; k < args.size(); ++k) {
    if (k > next) out.append(", ");
    out.append(PlainText(args[k]));
  }
  out.append(")");
}

}  // namespace

std::string Format(std::string_view f, const std::vector<Arg>& args, std::vector<Error>* wrapped) {
  std::string out;
  // A guess at the final size that only saves reallocations; the text may grow past it.
  out.reserve(f.size() + 16 * args.size());
  size_t next = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%') {
      out.push_back(f[i]);
      continue;
    }
    ++i;
    Spec spec = ParseSpec(f, i);
    // The break still leads to AppendExtra, so "a%-5" with the argument 1 gives
    // "a%!(NOVERB)%!(EXTRA 1)".
    if (i >= f.size()) {
      out.append("%!(NOVERB)");
      break;
    }
    char verb = f[i];
    // "%%" uses up no argument.
    if (verb == '%') {
      out.push_back('%');
      continue;
    }
    if (next >= args.size()) {
      out.append("%!").push_back(verb);
      out.append("(MISSING)");
      continue;
    }
    // The argument counts as used even if the verb does not fit it, so later verbs stay matched
    // with their own arguments.
    VerbFor(verb)(out, verb, args[next++], spec, wrapped);
  }
  AppendExtra(out, args, next);
  return out;
}

}  // namespace base::format_detail
