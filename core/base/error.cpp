/*
 * Builds the shared immutable node behind each error and answers queries through it. One private
 * constructor makes the nodes for the factories; the accessors read the node or, when the pointer
 * is null, a constant empty value, so the search through wrapped errors needs no null checks of
 * its own.
 */
#include "core/base/error.h"

#include <cstring>

namespace base {

Error::Error(std::string message, std::vector<Error> causes, std::any detail)
    : node_(std::make_shared<const Node>(Node{std::move(message), std::move(causes), std::move(detail)})) {}

Error Error::New(std::string message) { return Error(std::move(message), {}, {}); }

Error Error::Wrap(std::string message, std::vector<Error> causes) {
  return Error(std::move(message), std::move(causes), {});
}

namespace {
// What a moved-from error answers: it has no node any more.
const std::string kNoMessage;
// The accessors return references, so these fallbacks need static storage rather than temporaries.
const std::vector<Error> kNoCauses;
const std::any kNoDetail;
}  // namespace

const std::string& Error::Message() const { return node_ ? node_->message : kNoMessage; }
const std::vector<Error>& Error::Causes() const { return node_ ? node_->causes : kNoCauses; }
const Error* Error::Cause() const { return Causes().empty() ? nullptr : &Causes().front(); }
const std::any& Error::Detail() const { return node_ ? node_->detail : kNoDetail; }

// Depth-first search that compares node pointers, not text; two moved-from errors both hold null
// and so match.
bool Is(const Error& err, const Error& target) {
  if (err.SameAs(target)) return true;
  for (const Error& cause : err.Causes()) {
    if (Is(cause, target)) return true;
  }
  return false;
}

std::string SystemText(int err) {
  std::string text = std::strerror(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

}  // namespace base
