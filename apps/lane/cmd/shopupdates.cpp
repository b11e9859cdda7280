// Releases from the shop server: the source and the watcher.
#include "apps/lane/cmd/shopupdates.h"

#include <sodium.h>

#include <streambuf>

namespace cmd {

using base::Attr;

const base::Error& ErrNoShopRelease() {
  // Built once, on the first call, and the same object is handed out afterwards, so a caller can
  // match a returned error against it with base::Is.
  static const base::Error err = base::Error::New("update: the shop server is holding no release");
  return err;
}

namespace {

// The shop client writes the file into a stream; this one hands each piece on to the checker's
// writer and keeps the writer's error, so that a full disk is told as such.
class WriterBuf : public std::streambuf {
 public:
  explicit WriterBuf(update::Writer& out) : out_(out) {}
  const base::Status& Result() const { return status_; }

 protected:
  // The first failed write is final: its status is kept and later pieces are refused without
  // touching out_ again. Returning less than n is how a streambuf reports a short write, on which
  // std::ostream::write puts the stream into a failed state.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (!status_) return 0;
    status_ = out_.Write(std::string_view(s, static_cast<size_t>(n)));
    return status_ ? n : 0;
  }
  // No put area is ever set, so a character put singly arrives here and goes on as a piece of one
  // byte. An eof argument carries nothing to write, and not_eof turns it into a value that means
  // success.
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
  }

 private:
  update::Writer& out_;
  base::Status status_ = base::Ok();
};

class ShopSource : public update::Source {
 public:
  explicit ShopSource(std::shared_ptr<hub::Client> shop) : shop_(std::move(shop)) {}

  std::string Describe() const override { return "the shop server " + shop_->Base(); }

  base::Result<release::Signed> Manifest(const base::Context& ctx) override {
    base::Result<hub::Offer> offer = shop_->Update(ctx);
    if (!offer) return base::Fail(offer.error());
    if (offer->version.empty()) return base::Fail(ErrNoShopRelease());
    return offer->manifest;
  }

  base::Status Download(const base::Context& ctx, const release::Artifact& artifact, update::Writer& out) override {
    WriterBuf buf(out);
    std::ostream stream(&buf);
    base::Status fetched = shop_->UpdateFile(ctx, artifact.os, artifact.arch, stream);
    // The client sees only a stream that failed, so its own error could hide the cause. The
    // writer's status is therefore asked first, and the client's result counts only if no write
    // failed.
    if (!buf.Result()) return buf.Result();
    return fetched;
  }

 private:
  std::shared_ptr<hub::Client> shop_;
};

}  // namespace

std::shared_ptr<update::Source> NewShopSource(std::shared_ptr<hub::Client> shop) {
  return std::make_shared<ShopSource>(std::move(shop));
}

// The same id gives the same delay at each start. A first byte of 0x2D, for example, has 5 in its
// three lowest bits and so waits 200 s.
base::Duration InstallDelay(std::string_view lane_id) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(lane_id.data()), lane_id.size());
  return base::seconds(40) * (digest[0] & 7);
}

std::string InstallIfApproved(const base::Context& ctx, const ReleaseWatch& watch) {
  base::Result<hub::Offer> offer = watch.shop->Update(ctx);
  if (!offer) return "the shop did not answer";
  // Taken once and passed on to Install, so the version compared below is the one handed over for
  // installation. Both this and busy are read after the shop has answered, so a customer who came
  // during the request still counts.
  const std::optional<update::Pending> waiting = watch.checker->Ready();
  // An unset busy function counts as a free lane; calling an empty std::function would throw.
  const bool busy = watch.busy && watch.busy();
  std::string reason;
  // The order matters beyond the wording: waiting is dereferenced only after the branch that tests
  // it, and an empty reason at the end proves that it is set.
  if (offer->version.empty()) {
    reason = "the shop is holding nothing";
  } else if (!offer->approved) {
    reason = "nobody in the back room has released it";
  } else if (!waiting) {
    reason = "not downloaded yet";
  } else if (waiting->version != offer->version) {
    reason = "downloaded " + waiting->version + ", the shop approved " + offer->version;
  } else if (busy) {
    reason = "a customer is at the till";
  }
  if (!reason.empty()) {
    watch.log->Log(base::Level::kDebug, "not installing yet", {Attr("reason", reason)});
    return reason;
  }
  watch.log->Warn("the shop approved a new version and this lane is free; installing",
                  {Attr("version", waiting->version), Attr("from", watch.build.version)});
  if (base::Status installed = watch.checker->Install(waiting); !installed) {
    watch.log->Err("could not install the version the shop approved",
                   {Attr("version", waiting->version), Attr("err", installed.error())});
  }
  // This says that an installation was attempted, not that it succeeded.
  return "";
}

void WatchShopReleases(const base::Context& ctx, const ReleaseWatch& watch) {
  if (!watch.shop) return;
  // WaitFor gives true when ctx ended during the wait. A lane with a delay of 80 s takes its first
  // look 200 s after the start.
  if (ctx.WaitFor(InstallDelay(watch.lane_id))) return;
  while (!ctx.WaitFor(kWatchEvery)) (void)InstallIfApproved(ctx, watch);
}

}  // namespace cmd
