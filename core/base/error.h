// Errors as values. An Error is an immutable message with optional wrapped causes; copies share
// the same node, so a sentinel keeps its identity however often it is copied or wrapped.
// Safe from any thread: errors are never changed once made. A moved-from error reads as an
// empty message without causes.
//
// Sentinels are accessor functions over a function-local static, so that they are safe to use
// from any static initialiser whatever the order in which files are initialised:
//   const Error& ErrSyntax() { static const Error err = Error::New("invalid syntax"); return err; }
#pragma once

#include <any>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

namespace base {

class Error {
 public:
  // A new error with its own identity (Go's errors.New). Sentinels are made with it inside their
  // accessor function (see above), never as namespace-scope constants.
  static Error New(std::string message);
  // A new error carrying a typed detail that As<T> finds through any wrapping.
  template <typename T>
  static Error WithDetail(std::string message, T detail, std::vector<Error> causes = {}) {
    return Error(std::move(message), std::move(causes), std::any(std::move(detail)));
  }
  // An error whose message is given and which wraps causes (the form Errorf builds).
  static Error Wrap(std::string message, std::vector<Error> causes);

  // The whole text: the message with the causes' texts already in it.
  const std::string& Message() const;
  // The wrapped causes, empty when none.
  const std::vector<Error>& Causes() const;
  // The directly wrapped first cause, or null.
  const Error* Cause() const;

  // Identity: two errors are the same when they are copies of one made error.
  bool SameAs(const Error& other) const { return node_ == other.node_; }

  const std::any& Detail() const;

 private:
  struct Node {
    std::string message;
    std::vector<Error> causes;
    std::any detail;
  };
  Error(std::string message, std::vector<Error> causes, std::any detail);
  std::shared_ptr<const Node> node_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }
inline Status Ok() { return {}; }

// The system's text for errno value err as messages write it: strerror's words with the first
// letter in lower case ("permission denied"), as Go prints system errors.
std::string SystemText(int err);

// True when err or any error it wraps, at any depth, is target (by identity).
bool Is(const Error& err, const Error& target);

// The first typed detail of type T found in err's chain, or null.
template <typename T>
const T* As(const Error& err) {
  if (const T* found = std::any_cast<T>(&err.Detail())) return found;
  for (const Error& cause : err.Causes()) {
    if (const T* found = As<T>(cause)) return found;
  }
  return nullptr;
}

}  // namespace base
