/*
 * Implements the helpers the sign-in and socket tests share: a staff directory that can hold its
 * callers, a small HTTP client, and a served lane. Call writes a request by hand and splits the
 * raw answer into a Reply, from which Header and SessionCookie then pick values.
 */
#include "apps/lane/internal/server/sockets_testing.h"

namespace server::testing {

std::optional<lane::Staff> FakeDirectory::ByCredentials(std::string_view uid, std::string_view pin) {
  std::unique_lock lock(mu_);
  ++asked_;
  arrived_.notify_all();
  // asked_ is never reset, so the number to wait for includes questions asked before HoldUntil.
  // The wait gives up the mutex, which lets the others arrive.
  arrived_.wait(lock, [&] { return hold_until_ == 0 || asked_ >= hold_until_; });
  auto found = members_.find(std::string(uid));
  if (found == members_.end() || found->second.second != pin) return std::nullopt;
  return found->second.first;
}

}  // namespace server::testing

namespace server::testing {

std::string Reply::Header(std::string_view name) const {
  // The leading line break ties the name to the start of a line, so it cannot match inside another
  // field's name or value.
  std::string key = "\r\n" + std::string(name) + ": ";
  size_t at = head.find(key);
  if (at == std::string::npos) return {};
  size_t from = at + key.size();
  return head.substr(from, head.find("\r\n", from) - from);
}

Reply Call(uint16_t port, std::string_view method, std::string_view path, std::string_view body,
           std::vector<std::pair<std::string, std::string>> headers) {
  RawConnection connection(port);
  EXPECT_TRUE(connection.Connected());
  std::string request =
      std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  bool has_connection = false;
  // A caller that gives its own Connection header, as a WebSocket upgrade does, must not get
  // "close" added.
  for (const auto& header : headers) has_connection = has_connection || header.first == "Connection";
  if (!has_connection) request += "Connection: close\r\n";
  for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
  if (!body.empty() || method == "POST") request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  request += "\r\n";
  request += body;
  EXPECT_TRUE(connection.Send(request));
  std::string raw = connection.ReadReply();
  Reply reply;
  size_t head_end = raw.find("\r\n\r\n");
  // A broken answer leaves status 0. In "HTTP/1.1 200" the code starts at offset 9, hence at least
  // 12 bytes.
  if (raw.size() < 12 || head_end == std::string::npos) return reply;
  reply.status = std::stoi(raw.substr(9, 3));
  // Keeps one line break after the last field, since Header looks for it to end the value.
  reply.head = raw.substr(0, head_end + 2);
  reply.body = raw.substr(head_end + 4);
  return reply;
}

std::string SessionCookie(const Reply& reply) {
  std::string set = reply.Header("Set-Cookie");
  constexpr std::string_view kName = "orvel_session=";
  if (!set.starts_with(kName)) return {};
  return set.substr(kName.size(), set.find(';') - kName.size());
}

ServedLane::ServedLane(bool with_sessions, KioskExit kiosk_exit) {
  server = Server::New(*lane.service, nullptr, lane.log);
  if (with_sessions) server->UseSessions(lane.sessions);
  if (kiosk_exit) server->UseKioskExit(std::move(kiosk_exit));
  serving = std::make_unique<Serving>(server->Handler());
}

// Serving stops first, while the server and lane its handler uses still exist.
ServedLane::~ServedLane() { serving.reset(); }

std::vector<std::string> LinesHolding(const base::MemorySink& sink, const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const std::string& line : sink.Lines()) {
    for (const std::string& text : texts) {
      if (!text.empty() && line.find(text) != std::string::npos) {
        out.push_back(line);
        break;
      }
    }
  }
  return out;
}

}  // namespace server::testing
