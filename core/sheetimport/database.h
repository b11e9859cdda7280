// The lane's database as the spreadsheet import's Catalogue: each call goes to the store::DB
// operation of the same name, errors unchanged. Safe from any thread, as store::DB is; the
// database must outlive it.
#pragma once

#include "core/sheetimport/sheetimport.h"
#include "core/store/db.h"

namespace sheetimport {

class DatabaseCatalogue final : public Catalogue {
 public:
  explicit DatabaseCatalogue(store::DB& db) : db_(db) {}

  base::Result<store::Result> Apply(const store::Feed& feed) override { return db_.Apply(feed); }
  base::Result<std::map<std::string, std::string>> FetchedPhotoSources() override { return db_.FetchedPhotoSources(); }
  base::Result<store::Result> Preview(const store::Feed& feed) override { return db_.Preview(feed); }
  base::Status RecordPhoto(store::PhotoRecord record) override { return db_.RecordPhoto(std::move(record)); }

 private:
  store::DB& db_;
};

}  // namespace sheetimport
