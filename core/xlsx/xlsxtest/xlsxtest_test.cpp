// The workbook writer read back with libzip itself, not with the reader it feeds, so a fault in
// the writer cannot hide behind the same fault in the reader.
#include "core/xlsx/xlsxtest/xlsxtest.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <map>
#include <string>

namespace xlsxtest {
namespace {

// What Unzip reports for one archive member: the unpacked bytes and the ZIP method, so that tests
// can tell stored from deflated.
struct Entry {
  std::string content;
  uint16_t method = 0;
};

// Every entry of archive by name, checked by libzip (consistency and CRCs).
std::map<std::string, Entry> Unzip(const std::string& archive) {
  std::map<std::string, Entry> out;
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the buffer with the caller, so archive must stay alive until zip_close.
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  EXPECT_NE(source, nullptr);
  zip_t* zip = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  EXPECT_NE(zip, nullptr) << zip_error_strerror(&error);
  if (zip == nullptr) {
    // A failed open leaves the source with the caller. After a successful one the archive owns it
    // and zip_close releases it.
    zip_source_free(source);
    return out;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    zip_stat_t st;
    EXPECT_EQ(zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st), 0);
    zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
    EXPECT_NE(file, nullptr);
    std::string content(st.size, '\0');
    if (st.size > 0) {
      EXPECT_EQ(zip_fread(file, content.data(), st.size), static_cast<zip_int64_t>(st.size));
    }
    zip_fclose(file);
    // The name belongs to the open archive and is copied into the key before zip_close. Entries
    // with equal names would overwrite each other, so the size checks in the tests also catch
    // duplicates.
    out[st.name] = {std::move(content), st.comp_method};
  }
  zip_close(zip);
  return out;
}

TEST(Zip, EntriesReadBackWhole) {
  Zip zip;
  zip.Add("a.txt", "hello");
  zip.Add("b.txt", "stored text", true);
  zip.Add("empty", "");
  // Unpacks to 3 + 400000 + 4 bytes. The count is below the 262144 units of a full slice, so the
  // units are written one by one.
  zip.AddRepeated("big.xml", "<r>", "<c/>", 100000, "</r>");
  auto entries = Unzip(zip.Bytes());
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries["a.txt"].content, "hello");
  EXPECT_EQ(entries["a.txt"].method, ZIP_CM_DEFLATE);
  EXPECT_EQ(entries["b.txt"].content, "stored text");
  EXPECT_EQ(entries["b.txt"].method, ZIP_CM_STORE);
  EXPECT_EQ(entries["empty"].content, "");
  std::string big = "<r>";
  for (int i = 0; i < 100000; ++i) big += "<c/>";
  big += "</r>";
  EXPECT_EQ(entries["big.xml"].content, big);
}

TEST(Workbook, PartsAreTheArchive) {
  Workbook book;
  // The empty third row is still written, which puts A2 in row 4. Strings are numbered in reading
  // order, so SKU gets 0.
  book.SheetGrid("Прайс", {{"SKU", "Цена"}, {"A1", ""}, {}, {"A2", "<&>"}});
  book.Omit("xl/_rels/workbook.xml.rels");
  book.Replace("[Content_Types].xml", "<Types/>");
  auto entries = Unzip(book.Bytes());
  auto parts = book.Parts();
  // Four parts remain: content types, workbook, shared strings and one sheet.
  ASSERT_EQ(entries.size(), parts.size());
  for (const auto& [path, content] : parts) EXPECT_EQ(entries[path].content, content) << path;
  EXPECT_FALSE(entries.contains("xl/_rels/workbook.xml.rels"));
  EXPECT_EQ(entries["[Content_Types].xml"].content, "<Types/>");
  const std::string& sheet = entries["xl/worksheets/sheet1.xml"].content;
  // Each non-empty text is a shared-string cell with its reference; the empty one is left out.
  EXPECT_NE(sheet.find(R"(<c r="A1" t="s"><v>0</v></c>)"), std::string::npos) << sheet;
  EXPECT_EQ(sheet.find(R"(r="B2")"), std::string::npos) << sheet;
  EXPECT_NE(sheet.find(R"(<row r="4">)"), std::string::npos) << sheet;
  const std::string& strings = entries["xl/sharedStrings.xml"].content;
  EXPECT_NE(strings.find("&lt;&amp;&gt;"), std::string::npos) << strings;
  EXPECT_NE(entries["xl/workbook.xml"].content.find("Прайс"), std::string::npos);
}

TEST(Generators, SizedAndFarRight) {
  for (uint64_t total : {uint64_t{4096}, uint64_t{1} << 20}) {
    uint64_t sum = 0;
    // Adds up the unpacked sizes of all entries, since total covers the whole workbook and not
    // just the padded sheet.
    for (const auto& [name, entry] : Unzip(SizedWorkbook(total))) sum += entry.content.size();
    EXPECT_EQ(sum, total);
  }
  auto entries = Unzip(FarRightWorkbook(3, 5));
  const std::string& sheet = entries["xl/worksheets/sheet1.xml"].content;
  size_t cells = 0;
  // Searching on from at + 1 keeps a match from being counted twice.
  for (size_t at = sheet.find("r=\"IV"); at != std::string::npos; at = sheet.find("r=\"IV", at + 1)) ++cells;
  EXPECT_EQ(cells, 5u);
  const std::string& workbook = entries["xl/workbook.xml"].content;
  size_t sheets = 0;
  // The space after "<sheet" keeps the enclosing "<sheets>" element out of the count.
  for (size_t at = workbook.find("<sheet "); at != std::string::npos; at = workbook.find("<sheet ", at + 1)) ++sheets;
  EXPECT_EQ(sheets, 3u);
}

// The ampersands of the entities themselves must not be escaped again, and the apostrophe stays as
// it is.
TEST(Escape, MarkupAndQuotes) { EXPECT_EQ(Escape(R"(a<b>&"c'd)"), "a&lt;b&gt;&amp;&quot;c'd"); }

}  // namespace
}  // namespace xlsxtest
