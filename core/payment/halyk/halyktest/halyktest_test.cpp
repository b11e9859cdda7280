#include "core/payment/halyk/halyktest/halyktest.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>

#include "core/base/temp_dir.h"

namespace halyktest {
namespace {

X509* ReadCert(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return nullptr;
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  return cert;
}

bool SignedBy(X509* cert, X509* ca) {
  X509_STORE* store = X509_STORE_new();
  X509_STORE_add_cert(store, ca);
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  X509_STORE_CTX_init(ctx, store, cert, nullptr);
  bool ok = X509_verify_cert(ctx) == 1;
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  return ok;
}

// The test certificates the two-way TLS tests stand on: the server's and the client's are both
// issued by the made CA, and the server's names the address it is made for.
TEST(MakePKI, IssuesBothCertificatesFromOneCA) {
  base::TempDir temp("halyktest");
  auto pki = MakePKI(temp.Path(), "10.0.0.7");
  ASSERT_TRUE(pki) << pki.error().Message();
  X509* ca = ReadCert(pki->ca_cert);
  X509* server = ReadCert(pki->server_cert);
  X509* client = ReadCert(pki->client_cert);
  ASSERT_TRUE(ca && server && client);
  EXPECT_TRUE(SignedBy(server, ca));
  EXPECT_TRUE(SignedBy(client, ca));
  EXPECT_EQ(X509_check_ip_asc(server, "10.0.0.7", 0), 1);
  EXPECT_NE(X509_check_ip_asc(server, "127.0.0.1", 0), 1);
  EXPECT_TRUE(std::filesystem::file_size(pki->server_key) > 0 && std::filesystem::file_size(pki->client_key) > 0);
  X509_free(ca);
  X509_free(server);
  X509_free(client);
}

}  // namespace
}  // namespace halyktest
