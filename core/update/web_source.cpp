// The web source: a published manifest and the files next to it.
#include "core/base/format.h"
#include "core/httpclient/url.h"
#include "core/update/update.h"

namespace update {

namespace {

std::string StatusLine(const httpclient::Response& response) {
  return base::Sprintf("%d %s", response.status, response.reason);
}

class WebSource : public Source {
 public:
  WebSource(std::string url, std::shared_ptr<httpclient::Client> client)
      : url_(std::move(url)), client_(std::move(client)) {}

  std::string Describe() const override { return "the download site " + url_; }

  base::Result<release::Signed> Manifest(const base::Context& ctx) override {
    std::string body;
    httpclient::Request request;
    request.url = url_;
    // The body is gathered in a local string that outlives the call to Do. It is decoded only
    // after the status test below, so the text of an error page never reaches the decoder.
    request.sink = [&body](std::string_view piece) {
      body.append(piece);
      return base::Ok();
    };
    request.sink_limit = kManifestCap;
    base::Result<httpclient::Response> answer = client_->Do(ctx, request);
    if (!answer) return base::Fail(answer.error());
    if (answer->status != 200) return base::Fail(base::Errorf("update: %s answered %s", url_, StatusLine(*answer)));
    return ReadSignedManifest(body);
  }

  base::Status Download(const base::Context& ctx, const release::Artifact& artifact, Writer& out) override {
    // url_ is parsed here only for its host, to compare with the target's below. A bare file name
    // in artifact.url lands beside the manifest: app.bin next to /lane/manifest.json becomes
    // /lane/app.bin.
    base::Result<httpclient::URL> manifest = httpclient::ParseURL(url_);
    if (!manifest) return base::Fail(manifest.error());
    base::Result<httpclient::URL> target = httpclient::ResolveReference(url_, artifact.url);
    if (!target) {
      return base::Fail(
          base::Errorf("update: the manifest names an unreadable address %q: %w", artifact.url, target.error()));
    }
    // Both checks look at the resolved address, because a relative artifact url has no scheme or
    // host until it is joined to url_. They come before the request, so a refused address is never
    // contacted.
    if (target->scheme != "http" && target->scheme != "https") {
      return base::Fail(base::Errorf("update: refusing to download over %q", target->scheme));
    }
    if (target->Host() != manifest->Host()) {
      return base::Fail(
          base::Errorf("update: the manifest points at %s, which is not %s", target->Host(), manifest->Host()));
    }
    httpclient::Request request;
    request.url = target->text;
    // The writer's status goes back to the client, which is how a failed write ends the exchange.
    // When Download returns an error, out may already have taken part of the file.
    request.sink = [&out](std::string_view piece) { return out.Write(piece); };
    request.sink_limit = kDownloadCap;
    base::Result<httpclient::Response> answer = client_->Do(ctx, request);
    if (!answer) return base::Fail(answer.error());
    if (answer->status != 200) {
      return base::Fail(base::Errorf("update: %s answered %s", target->text, StatusLine(*answer)));
    }
    return base::Ok();
  }

 private:
  std::string url_;
  std::shared_ptr<httpclient::Client> client_;
};

}  // namespace

base::Result<release::Signed> ReadSignedManifest(std::string_view body) {
  release::Signed document;
  if (base::Status s = base::DecodeJSON(body, base::DecodeMode::kLenient, document); !s) {
    return base::Fail(base::Errorf("update: the manifest is not a signed document: %w", s.error()));
  }
  return document;
}

std::shared_ptr<Source> NewWebSource(std::string url, std::shared_ptr<httpclient::Client> client) {
  // A client is put in place here so that client_ is never null in a source from this function;
  // Manifest and Download use it without a test.
  if (!client) {
    httpclient::Options options;
    options.timeout = kWebLimit;
    options.max_idle = 0;
    client = httpclient::Client::New(std::move(options));
  }
  return std::make_shared<WebSource>(std::move(url), std::move(client));
}

}  // namespace update
